#include "host/emu/counts.h"

#include <algorithm>

namespace host::emu {

void Tally::add_call(const char* kind, uint64_t instructions) {
  std::lock_guard lock(mutex_);
  CallCount& count = counts_.calls[kind];
  ++count.calls;
  count.instructions += instructions;
  count.longest = std::max(count.longest, instructions);
}

Counts Tally::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::string counts_json(const Counts& counts) {
  std::string text = "{\"calls\": {";
  bool first = true;
  for (const auto& [kind, c] : counts.calls) {
    text += (first ? "" : ", ") + ("\"" + kind + "\": {\"calls\": " + std::to_string(c.calls) +
                                   ", \"instructions\": " + std::to_string(c.instructions) +
                                   ", \"longest\": " + std::to_string(c.longest) + "}");
    first = false;
  }
  return text + "}}\n";
}

}  // namespace host::emu
