// How a run of plinkor ends, and the exit status of each way: the same
// cause gives the same status in every mode (headless, realtime, the
// no-display fallback, a window). The README's table lists them.
#pragma once

#include <functional>

#include "host/firmware/fault.h"

namespace host::app {

enum class RunEnd {
  ended,           // 0: the player closed its screen, the time or the script ran out
  fault,           // 1: a fault of the player that the host firmware caught
  usage,           // 2: a mistake on the command line or in a key script
  output_lost,     // 3: an output (trace, capture, screenshot) could not be written
  display_lost,    // 4: the window's display went away
  nothing_played,  // 5: a headless run whose start track held no frame that plays
  signal,          // 128 + N: signal N (SIGHUP 129, SIGINT 130, SIGQUIT 131, SIGTERM 143)
};

int exit_status(RunEnd end, int signal = 0);

// The way a stop ends the run, and its status.
RunEnd run_end(const host::fw::Stop& stop);
int exit_status(const host::fw::Stop& stop);

// Runs `body`, the part of a run in which the player is driven. A stop
// (host::fw::Stop) it meets is kept; then the screen is closed as at
// power-off (host::fw::finish, run again if a stop cuts it short), `after`
// runs (the end-of-run screenshot), and the first stop, if any, is thrown
// again. So a signal or a lost output still saves the settings and stops a
// rip before the program says what happened.
void run_then_finish(const std::function<void()>& body, const std::function<void()>& after);

}  // namespace host::app
