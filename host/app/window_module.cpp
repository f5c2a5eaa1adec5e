// Loading the window module (window_module.h) for a run in a window.
#include "host/app/window_module.h"

#include "host/app/module_path.h"

namespace host::app {
namespace {

constexpr const char* kModuleName = "plinkor-window.so";

}  // namespace

std::optional<int> run_in_window(const Options& options, const std::vector<Step>& script,
                                 const std::optional<std::string>& track) {
  auto* run = reinterpret_cast<WindowRunFunction>(
      load_module_entry(kModuleName, "the window module", kWindowRunSymbol));
  bool no_display = false;
  const int status = run(options, script, track, &no_display);
  if (no_display) return std::nullopt;
  return status;
}

}  // namespace host::app
