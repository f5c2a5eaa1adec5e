// The window module's entry point (window_module.h).
#include "host/app/window_module.h"
#include "host/window/window.h"

extern "C" int plinkor_window_run(const host::app::Options& options,
                                  const std::vector<host::app::Step>& script,
                                  const std::optional<std::string>& track, bool* no_display) {
  auto window = host::window::Window::open(options);
  *no_display = window == nullptr;
  if (!window) return 0;
  return window->run(options, script, track);
}

// The pointer type the program calls it through.
static_assert(std::is_same_v<decltype(&plinkor_window_run), host::app::WindowRunFunction>);
