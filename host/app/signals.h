// The signals that ask plinkor to end (SIGHUP, SIGINT, SIGQUIT, SIGTERM):
// during a run none of them kills the program outright. Each becomes a stop
// of the run (host::fw::request_stop), so the screen closes as at power-off
// and the settings are saved before the program exits with 128 + the
// signal's number. Outside a run (start-up, --decode, an output that waits
// for its reader) they end the program as usual. A broken pipe is no signal
// either: the write that meets it fails.
#pragma once

#include <memory>

namespace host::app {

class SignalWatch {
 public:
  // Blocks the signals in the calling thread, which must be the first:
  // every thread started after it inherits the mask, and one thread of
  // the watch's own takes the signals as they come.
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// While one lives, the run is under way: a signal ends it as at power-off.
class SignalsEndTheRun {
 public:
  SignalsEndTheRun();
  ~SignalsEndTheRun();
  SignalsEndTheRun(const SignalsEndTheRun&) = delete;
  SignalsEndTheRun& operator=(const SignalsEndTheRun&) = delete;
};

}  // namespace host::app
