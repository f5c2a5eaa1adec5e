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
#include <vector>

namespace host::fw {

// The host path of a handset path "N:\a\b.mp3": drive N's folder plus
// "a/b.mp3", the bytes of each name unchanged. "N:" and "N:\" name the
// drive's folder. Nothing for an unknown drive, a path that is not "N:"
// followed by a backslash, or a component ".", ".." or one holding '/':
// no path leaves its drive.
std::optional<std::filesystem::path> host_path(std::string_view handset_path);

// Deletes the file at the host path `path`, and the name of its own that a
// file this run made there keeps: 0 (also when there is none), or the error.
int unlink_file(const std::filesystem::path& path);

// A file the player wrote that did not get written: the step that failed,
// on the file at `handset_path` (`host_path`), with the host's error.
struct LostWrite {
  enum class Step { create, write, close, rename };
  std::string handset_path;  // for a rename, the name the file was to take
  std::filesystem::path host_path;
  Step step;
  int error;
};
// Every such failure since boot, in order; one per open file at most.
std::vector<LostWrite> lost_writes();

// Drops the names of their own that the files this run made still keep:
// at the end of a run (boot does it too), so that none is left behind.
void drop_own_names();

// Files the player has open now.
std::size_t open_file_count();
// Read calls the player has made since boot.
uint64_t read_count();
// The handset path of the file the player last read from; empty before any
// read since boot.
std::string last_read_path();
// Files the player has created since boot, and the handset path of the
// last of them (empty before the first).
struct Created {
  uint64_t count = 0;
  std::string path;
};
Created last_created();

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
