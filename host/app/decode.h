// plinkor --decode: the player's track source alone, every sample it hands
// out written as 16-bit PCM mono WAVE.
#pragma once

#include <filesystem>
#include <string_view>

#include "host/firmware/firmware.h"

namespace host::app {

// Boots the host firmware with `folder` as drive 4 (the other drives and
// settings as `config` has them) and gives the player's `filename` the
// zero-filled block its start-up would, holding `track` (a handset path
// shorter than the block) when one is given. The player's other variables
// stay as they are: a fresh process holds them as loaded, and tests reset
// them first.
void boot_track_folder(const std::filesystem::path& folder, std::string_view track = {},
                       host::fw::Config config = {});

// Returns the exit status: 0 done, 2 when the input cannot be read or the
// output cannot be written (after one line on stderr naming it).
int decode_track(const std::filesystem::path& mp3, const std::filesystem::path& wav);

}  // namespace host::app
