// The window's display going away under a run (the X server ends, or drops
// the connection). Xlib reports it from inside whatever call met it and
// ends the program as soon as its handler returns, so the handler never
// returns: it ends the run there, as at power-off, and exits with the
// status of a lost display. Part of the window module.
#pragma once

#include <functional>

namespace host::window {

// From now on, a lost display calls `end_run` (which ends the run as at
// power-off and throws the resulting host::fw::Stop or fault), says what
// happened in one line and exits with its status. Only for SDL's X11
// driver; other drivers report no such loss.
void watch_display(std::function<void()> end_run);
// The run is over: a loss now ends the program as Xlib would.
void unwatch_display();

}  // namespace host::window
