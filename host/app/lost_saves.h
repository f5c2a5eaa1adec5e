// What the player did not get saved: the settings or a rip whose file could
// not be written, told to the user in one line each at the end of the run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/firmware/files.h"

namespace host::app {

// One line for each file of `lost`, naming what was not saved (the
// settings, when the file is `settings` or the new version written beside
// it; else a rip), the step that failed, the file and why.
std::vector<std::string> lost_save_lines(const std::vector<host::fw::LostWrite>& lost,
                                         const std::filesystem::path& settings);

}  // namespace host::app
