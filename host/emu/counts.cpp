/*
 * Gathers per-kind call statistics under one mutex and prints a snapshot of them as JSON. A call
 * is entered by add_call and, when cycles are modelled, completed by add_cycles under the same
 * kind. counts() hands out a copy, so counts_json works without the lock. Tally itself sets
 * neither the stacks nor kit_stack; they are printed as the Counts passed in holds them.
 */
#include "host/emu/counts.h"

#include <algorithm>

namespace host::emu {

void Tally::add_call(const char* kind, uint64_t instructions) {
  std::lock_guard lock(mutex_);
  // The first call of a kind creates its entry, with all counts at zero.
  CallCount& count = counts_.calls[kind];
  ++count.calls;
  count.instructions += instructions;
  count.longest = std::max(count.longest, instructions);
}

void Tally::count_cycles(const CycleConfig& processor, bool kit_marked) {
  std::lock_guard lock(mutex_);
  counts_.cycle_model = processor;
  counts_.kit_marked = kit_marked;
}

// Leaves the number of calls alone, since add_call has already counted this one.
void Tally::add_cycles(const char* kind, const CallCycles& cycles, const CycleCauses& causes) {
  std::lock_guard lock(mutex_);
  CallCount& count = counts_.calls[kind];
  count.cycles += cycles.cycles;
  count.longest_cycles = std::max(count.longest_cycles, cycles.cycles);
  count.kit_instructions += cycles.kit_instructions;
  count.kit_cycles += cycles.kit_cycles;
  // Kept apart from longest_cycles because another call may hold it: 100 cycles with 80 in the
  // kit, then 60 with 10, give a longest of 100 but a longest own of 50. kit_cycles must not
  // exceed cycles, or the unsigned difference wraps.
  count.longest_own_cycles = std::max(count.longest_own_cycles, cycles.cycles - cycles.kit_cycles);
  // Replaced, not added: the caller passes totals over all calls so far.
  counts_.cycle_causes = causes;
}

Counts Tally::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::string counts_json(const Counts& counts) {
  std::string text = "{\"calls\": {";
  bool first = true;
  for (const auto& [kind, c] : counts.calls) {
    // Kinds go in unescaped, so they must hold no quote or backslash.
    text += (first ? "" : ", ") + ("\"" + kind + "\": {\"calls\": " + std::to_string(c.calls) +
                                   ", \"instructions\": " + std::to_string(c.instructions) +
                                   ", \"longest\": " + std::to_string(c.longest));
    if (counts.cycle_model) {
      text += ", \"cycles\": " + std::to_string(c.cycles) +
              ", \"longest_cycles\": " + std::to_string(c.longest_cycles);
      // The kit's fields appear only with a cycle model as well, even if the image marks the kit's
      // code.
      if (counts.kit_marked) {
        text += ", \"kit_instructions\": " + std::to_string(c.kit_instructions) +
                ", \"kit_cycles\": " + std::to_string(c.kit_cycles) +
                ", \"longest_own_cycles\": " + std::to_string(c.longest_own_cycles);
      }
    }
    text += "}";
    first = false;
  }
  text += "}, \"stacks\": {";
  first = true;
  for (const auto& [context, stack] : counts.stacks) {
    text += (first ? "" : ", ") + ("\"" + context + "\": {\"size\": " + std::to_string(stack.size) +
                                   ", \"deepest\": " + std::to_string(stack.deepest) + "}");
    first = false;
  }
  text += "}";
  if (const auto& m = counts.cycle_model) {
    text += ", \"cycle_model\": {\"icache_kib\": " + std::to_string(m->icache_kib) +
            ", \"dcache_kib\": " + std::to_string(m->dcache_kib) +
            ", \"memory_wait\": " + std::to_string(m->memory_wait) + "}";
    const CycleCauses& c = counts.cycle_causes;
    text += ", \"cycle_causes\": {\"issues\": " + std::to_string(c.issues) +
            ", \"refills\": " + std::to_string(c.refills) +
            ", \"longer\": " + std::to_string(c.longer) +
            ", \"interlocks\": " + std::to_string(c.interlocks) +
            ", \"fetches\": " + std::to_string(c.fetches) +
            ", \"loads\": " + std::to_string(c.loads) +
            ", \"stores\": " + std::to_string(c.stores) + "}";
    if (counts.kit_marked) text += ", \"kit_stack\": " + std::to_string(counts.kit_stack);
  }
  return text + "}\n";
}

}  // namespace host::emu
