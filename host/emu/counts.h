// What the image has executed, by kind of call, and its JSON for
// --image-counts.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "host/emu/cycle_model.h"

namespace host::emu {

// Instructions the image executed in the firmware's calls of one kind, and
// the cycles they took, when the cycle model runs.
struct CallCount {
  uint64_t calls = 0;
  uint64_t instructions = 0;
  uint64_t longest = 0;  // in one call
  uint64_t cycles = 0;
  uint64_t longest_cycles = 0;  // in one call, perhaps not the same
  // Of those, the decoder kit's (when the image marks its code), and the
  // most cycles one call spent outside it: the player's own work.
  uint64_t kit_instructions = 0;
  uint64_t kit_cycles = 0;
  uint64_t longest_own_cycles = 0;
};

// What one call into the image took, as the cycle model counted it.
struct CallCycles {
  uint64_t cycles = 0;
  uint64_t kit_instructions = 0;
  uint64_t kit_cycles = 0;
};

struct Counts {
  // By kind: main, task, screen.paint, screen.key, screen, timer, later.
  std::map<std::string, CallCount> calls;
  std::optional<CycleConfig> cycle_model;  // the processor the cycles are of
  CycleCauses cycle_causes;                // where they went, in every call
  // By context (firmware, later): its stack's size and the deepest it
  // reached, in bytes.
  struct Stack {
    uint32_t size = 0;
    uint32_t deepest = 0;
  };
  std::map<std::string, Stack> stacks;
  // Whether the image marks the decoder kit's code, and then the most
  // stack one call into the kit used (with the cycle model), in bytes.
  bool kit_marked = false;
  uint32_t kit_stack = 0;
};

// The counts as the firmware thread and the run-later worker add to them.
class Tally {
 public:
  void add_call(const char* kind, uint64_t instructions);
  // The cycles are counted, of that processor, and the kit's apart when
  // the image marks its code.
  void count_cycles(const CycleConfig& processor, bool kit_marked);
  // A call's cycles, after add_call, and where all of them have gone.
  void add_cycles(const char* kind, const CallCycles& cycles, const CycleCauses& causes);
  Counts counts() const;

 private:
  mutable std::mutex mutex_;
  Counts counts_;
};

// The counts as one JSON object.
std::string counts_json(const Counts& counts);

}  // namespace host::emu
