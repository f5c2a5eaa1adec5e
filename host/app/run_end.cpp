#include "host/app/run_end.h"

#include <optional>

#include "host/firmware/kernel.h"

namespace host::app {

// Signals as shells report them: 128 plus the signal's number.
constexpr int kSignalBase = 128;

int exit_status(RunEnd end, int signal) {
  switch (end) {
    case RunEnd::ended:
      return 0;
    case RunEnd::fault:
      return 1;
    case RunEnd::usage:
      return 2;
    case RunEnd::output_lost:
      return 3;
    case RunEnd::display_lost:
      return 4;
    case RunEnd::nothing_played:
      return 5;
    case RunEnd::signal:
      return kSignalBase + signal;
  }
  return 1;
}

RunEnd run_end(const host::fw::Stop& stop) {
  switch (stop.cause) {
    case host::fw::StopCause::output:
      return RunEnd::output_lost;
    case host::fw::StopCause::display:
      return RunEnd::display_lost;
    case host::fw::StopCause::signal:
      return RunEnd::signal;
  }
  return RunEnd::fault;
}

int exit_status(const host::fw::Stop& stop) {
  return exit_status(run_end(stop), stop.signal);
}

void run_then_finish(const std::function<void()>& body, const std::function<void()>& after) {
  std::optional<host::fw::Stop> stopped;
  try {
    body();
  } catch (const host::fw::Stop& stop) {
    stopped = stop;
  }
  // A run asks for one stop at most (request_stop), so a stop that cuts
  // the first try short leaves the second to finish.
  for (int attempt = 1;; ++attempt) {
    try {
      host::fw::finish();
      break;
    } catch (const host::fw::Stop& stop) {
      if (attempt == 2) throw;
      if (!stopped) stopped = stop;
    }
  }
  try {
    after();
  } catch (const host::fw::Stop&) {
    if (!stopped) throw;
  }
  if (stopped) throw *stopped;
}

}  // namespace host::app
