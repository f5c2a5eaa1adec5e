// Screenshots of the handset's screen at its true size.
#pragma once

#include <filesystem>

namespace host::app {

// Saves the screen as a PNG; throws host::fw::Stop (a lost output) naming
// the file when it cannot be written.
void save_screenshot(const std::filesystem::path& file);

// The first of plinkor-1.png, plinkor-2.png, ... that does not exist yet in
// `folder` (empty: the current folder, and a relative name): where the
// window's screenshot key saves.
std::filesystem::path next_screenshot(const std::filesystem::path& folder);

}  // namespace host::app
