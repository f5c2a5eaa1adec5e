// What the image has executed, by kind of call, and its JSON for
// --image-counts.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace host::emu {

// Instructions the image executed in the firmware's calls of one kind.
struct CallCount {
  uint64_t calls = 0;
  uint64_t instructions = 0;
  uint64_t longest = 0;  // in one call
};

struct Counts {
  // By kind: main, task, screen.paint, screen.key, screen, timer, later.
  std::map<std::string, CallCount> calls;
};

// The counts as the firmware thread and the run-later worker add to them.
class Tally {
 public:
  void add_call(const char* kind, uint64_t instructions);
  Counts counts() const;

 private:
  mutable std::mutex mutex_;
  Counts counts_;
};

// The counts as one JSON object.
std::string counts_json(const Counts& counts);

}  // namespace host::emu
