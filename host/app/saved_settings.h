// What the host reads of the player's settings file before the player
// starts: the loader's start track when none is given, and the switch that
// keeps a headless run going.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host::app {

struct SavedSettings {
  std::optional<std::string> first_entry;  // the playlist's first path, when it has one
  std::vector<std::string> entries;        // the playlist's paths read whole
  // The file ends before its last switch: its count claims entries, or
  // switches, that are not there (a save cut short).
  bool cut_short = false;
  bool repeat = false;  // "Repeat On": the start track plays again and again
};

// Reads `drive0`/Zbin/Plinkor.dat as the player does: a count byte, that many
// entries of a 16-bit little-endian length and its bytes, then the switches
// (repeat first). A missing or short file gives what it holds, over
// nothing and repeat off. Throws UsageError when the file is there but
// cannot be read (permissions, a folder): the player would replace it.
SavedSettings read_saved_settings(const std::filesystem::path& drive0);

}  // namespace host::app
