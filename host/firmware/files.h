// The host's own controls of the file services, for the host program and the
// tests: where handset paths land on the host, the open files, and failures
// made to order. The services the player calls are firmware/files.h, which
// files.cpp implements; nothing here is part of the player's seam.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace host::fw {

// The host path of a handset path "N:\a\b.mp3": drive N's folder plus
// "a/b.mp3", the bytes of each name unchanged. "N:" and "N:\" name the
// drive's folder. Nothing for an unknown drive, a path that is not "N:"
// followed by a backslash, or a component ".", ".." or one holding '/':
// no path leaves its drive.
std::optional<std::filesystem::path> host_path(std::string_view handset_path);

// Files the player has open now.
std::size_t open_file_count();
// Read calls the player has made since boot.
uint64_t read_count();
// The handset path of the file the player last read from; empty before any
// read since boot.
std::string last_read_path();

// The services that a test can make fail.
enum class Operation { open, read, write, rename };

// Makes the next `operation` on a file whose handset path holds `path_part`
// fail with the error code `error` (an empty part matches every file). A
// failed open or rename gives -1; a failed read or write moves no byte and
// returns 0. A rename matches by the path it renames from.
// Each request is used up by the one call it fails.
void fail_next(Operation operation, std::string_view path_part, int error = EIO);
// Makes the `nth` `operation` from now (1: the next one) fail, whatever file.
void fail_nth(Operation operation, int nth, int error = EIO);
// Makes the disk full: from now on files may grow by `bytes` in all. A write
// that would grow them further puts what fits, fails with `error` as a full
// host disk does, and takes back what it put past the file's old end.
void fill_disk(uint64_t bytes, int error = ENOSPC);
// Withdraws the requests not yet used and the full disk (reset_files does too).
void clear_failures();

}  // namespace host::fw
