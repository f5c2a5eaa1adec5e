// The files a run writes beside the player's own: the trace, the audio
// capture, screenshots, a decode. Each is opened here, so that none is ever
// written through a link to a file, over the data of a second name, or over
// the run's own input (a track given twice would be destroyed).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host::fw {

// A name an output may not take; the message says why, in one line.
struct OutputRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Marks the file at `path` as an input of the run: no output is written
// over it, under whatever name. clear_inputs forgets them all.
void protect_input(const std::filesystem::path& path);
void clear_inputs();

// Throws OutputRefused, naming the output as `what` ("the trace"), when
// `path` may not take it: a link to a file or to nowhere, a file that has a
// second name, an input of the run. A link to what is no file (a terminal,
// a pipe, /dev/null) may, and /dev/stdout, /dev/stderr and /dev/fd/N stand
// for the descriptors the run was given.
void check_output(const std::filesystem::path& path, std::string_view what);

// Opens `path` for writing `what` after the same check: a new or emptied
// file, or the device, pipe or descriptor the name stands for. Returns the
// descriptor, which the caller closes; throws OutputRefused, or
// std::system_error when the host cannot open it.
int open_output(const std::filesystem::path& path, std::string_view what);

}  // namespace host::fw
