// The drives the player sees and the handset path of the track to play.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace host::app {

using Drives = std::map<int, std::filesystem::path>;

// The drives of a run: 0 the per-user data folder ($XDG_DATA_HOME/plinkor/0,
// else ~/.local/share/plinkor/0), 1 the home folder, 2 the user's music
// folder (else home), 4 the root, each replaced by `given`. None depends on
// where the program starts, so the paths a playlist keeps stay good. The
// data folder need not exist yet (make_data_folder makes it); throws
// UsageError for any other folder that does not exist.
Drives resolve_drives(const Drives& given);

// Makes drive 0's Zbin folder, where the settings live, when it lacks one:
// the handset always has it. Throws UsageError when it cannot be made.
void make_data_folder(const Drives& drives);

// The handset path for TRACK: a handset path ("0:\Music\a.mp3") as it
// stands, a host path as "N:\..." on the drive whose folder holds it most
// closely. Throws UsageError when the file is missing or lies on no drive.
std::string handset_track(std::string_view track, const Drives& drives);

}  // namespace host::app
