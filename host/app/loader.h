// The loader: starts the player as the handset's loader does.
#pragma once

#include <optional>
#include <string>

// The player's main, renamed in the host build.
int ElfMain(const char* exename, const char* path);

namespace host::app {

// The program's own path, the first argument of its main.
inline constexpr const char* kProgramPath = "0:\\Zbin\\Plinkor.elf";

// Calls the player's main with `track` (or no path) and returns its result.
int load_player(const std::optional<std::string>& track);

}  // namespace host::app
