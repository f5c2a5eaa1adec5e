// Loading the window module (window_module.h) for a run in a window.
#include "host/app/window_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

#include "host/app/module_path.h"

namespace host::app {
namespace {

constexpr const char* kModuleName = "plinkor-window.so";

}  // namespace

std::optional<int> run_in_window(const Options& options, const std::vector<Step>& script,
                                 const std::optional<std::string>& track) {
  const auto path = module_path(kModuleName, "the window module");
  // Kept loaded to the end of the process: the window's threads and the
  // libraries behind it may outlive the run.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error(std::string("cannot load the window module: ") +
                             (why != nullptr ? why : path.string()));
  }
  auto* run = reinterpret_cast<WindowRunFunction>(dlsym(module, kWindowRunSymbol));
  if (run == nullptr) {
    throw std::runtime_error("the window module " + path.string() + " has no entry point");
  }
  bool no_display = false;
  const int status = run(options, script, track, &no_display);
  if (no_display) return std::nullopt;
  return status;
}

}  // namespace host::app
