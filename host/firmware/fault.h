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
[[noreturn]] inline void fault(const std::string& message) { throw Fault(message); }

}  // namespace host::fw
