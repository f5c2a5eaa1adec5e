// The window and the sound device live in a module of their own
// (plinkor-window.so, built from host/window), the only
// part of plinkor that links SDL2 and ALSA: a headless run, --decode and
// every other run without a window never map those libraries, whose loading
// took longer than the rest of plinkor's start-up. The module takes
// everything else from the program that loads it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/app/key_script.h"
#include "host/app/options.h"

namespace host::app {

// The module's one entry point, by its C name kWindowRunSymbol: opens the
// window and runs as Window::run does. Sets *no_display and returns 0 when
// there is no display to open a window on.
using WindowRunFunction = int (*)(const Options& options, const std::vector<Step>& script,
                                  const std::optional<std::string>& track, bool* no_display);
inline constexpr const char* kWindowRunSymbol = "plinkor_window_run";

// Loads the module from beside the program (the build tree) or from the
// library folder it is installed in, and runs it. Nothing when there is no
// display. Throws std::runtime_error, naming the file, when the module
// cannot be loaded.
std::optional<int> run_in_window(const Options& options, const std::vector<Step>& script,
                                 const std::optional<std::string>& track);

}  // namespace host::app
