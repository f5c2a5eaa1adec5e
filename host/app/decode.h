// plinkor --decode: the player's track source alone, every sample it hands
// out written as 16-bit PCM mono WAVE.
#pragma once

#include <filesystem>

namespace host::app {

// Returns the exit status: 0 done, 2 when the input cannot be read or the
// output cannot be written (after one line on stderr naming it).
int decode_track(const std::filesystem::path& mp3, const std::filesystem::path& wav);

}  // namespace host::app
