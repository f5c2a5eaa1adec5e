// Faults of the player that the host firmware catches: a bad release, an
// overrun, a block still held at the end. They stop the run (exit status 1).
#pragma once

#include <stdexcept>
#include <string>

namespace host::fw {

struct Fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Stops the run with a message naming the service and the block.
[[noreturn]] inline void fault(const std::string& message) {
  throw Fault(message);
}

// What ends a run before the player is done, through no fault of its own.
enum class StopCause {
  output,   // an output of the run (trace, capture, screenshot) cannot be written
  display,  // the window's display has gone
  signal,   // a signal asked the program to end
};

// The run must end: the host closes the screen as at power-off, so the
// settings are saved and a rip stops, then says what happened.
struct Stop : std::runtime_error {
  Stop(StopCause why, const std::string& message, int signal_number = 0)
      : std::runtime_error(message), cause(why), signal(signal_number) {}
  StopCause cause;
  int signal;  // the signal's number, for StopCause::signal
};

}  // namespace host::fw
