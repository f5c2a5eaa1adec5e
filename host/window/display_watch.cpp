#include "host/window/display_watch.h"

#include <SDL.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

#include "host/app/message.h"
#include "host/app/run_end.h"
#include "host/firmware/fault.h"
#include "host/firmware/sound.h"

namespace host::window {
namespace {

using app::complain;
using app::exit_status;
using app::RunEnd;

std::function<void()> run_ender;
XIOErrorHandler xlib_handler = nullptr;

// Runs on the firmware thread, inside the SDL call that met the loss; no
// call may reach the display any more, so the window is never closed.
int display_gone(Display*) {
  static std::atomic<bool> entered{false};
  const int lost = exit_status(RunEnd::display_lost);
  if (entered.exchange(true) || !run_ender) std::_Exit(lost);
  int status = lost;
  try {
    run_ender();
  } catch (const host::fw::Stop& stop) {
    status = complain(stop.what(), exit_status(stop));
  } catch (const std::exception& error) {
    status = complain(error.what(), exit_status(RunEnd::fault));
  }
  // What exit would do for the outputs, without the destructors of a
  // program whose window can no longer be closed: the capture gets its
  // header, every stream (the trace) its last lines.
  host::fw::set_audio_out({});
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

void watch_display(std::function<void()> end_run) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::string_view(driver) != "x11") return;
  run_ender = std::move(end_run);
  xlib_handler = XSetIOErrorHandler(display_gone);
}

void unwatch_display() {
  if (!run_ender) return;
  XSetIOErrorHandler(xlib_handler);
  run_ender = nullptr;
}

}  // namespace host::window
