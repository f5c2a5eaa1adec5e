// Feeding the cycle model from unicorn's hooks (cycle_tap.h).
#include "host/emu/cycle_tap.h"

#include <cstring>

namespace host::emu {
namespace {

// Whether the condition of `word` holds for the flags of `cpsr`.
bool condition_holds(uint32_t word, uint32_t cpsr) {
  const bool n = cpsr & (1u << 31);
  const bool z = cpsr & (1u << 30);
  const bool c = cpsr & (1u << 29);
  const bool v = cpsr & (1u << 28);
  switch (word >> 28) {
    case 0x0:
      return z;
    case 0x1:
      return !z;
    case 0x2:
      return c;
    case 0x3:
      return !c;
    case 0x4:
      return n;
    case 0x5:
      return !n;
    case 0x6:
      return v;
    case 0x7:
      return !v;
    case 0x8:
      return c && !z;
    case 0x9:
      return !c || z;
    case 0xA:
      return n == v;
    case 0xB:
      return n != v;
    case 0xC:
      return !z && n == v;
    case 0xD:
      return z || n != v;
    default:
      return true;  // AL, and the unconditional space
  }
}

}  // namespace

CycleTap::CycleTap(uc_engine* uc, CycleModel& model, const Code& code)
    : uc_(uc), model_(model), code_(code) {
  uc_hook hook;
  uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, 1, 0);
  uc_hook_add(uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_data),
              this, 1, 0);
}

void CycleTap::settle(uint32_t pc) {
  if (!running_) return;
  running_->next = pc;
  cycles_ += model_.instruction(*running_);
  running_.reset();
}

// Before each instruction: its flags are those its condition tests, and
// the one before it has gone to here.
void CycleTap::on_code(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  auto& tap = *static_cast<CycleTap*>(user);
  const auto at = static_cast<uint32_t>(address);
  tap.settle(at);
  uint32_t word = 0;
  if (at - tap.code_.guest < tap.code_.size && tap.code_.size - (at - tap.code_.guest) >= 4) {
    std::memcpy(&word, tap.code_.host + (at - tap.code_.guest), sizeof word);
  } else {
    uc_mem_read(uc, address, &word, sizeof word);
  }
  // Most instructions hold always: only the others need the flags.
  bool passed = true;
  if ((word >> 28) < 0xE) {
    uint32_t cpsr = 0;
    uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
    passed = condition_holds(word, cpsr);
  }
  tap.running_ = Executed{at, word, passed, at + 4};
}

void CycleTap::on_data(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                       void* user) {
  auto& tap = *static_cast<CycleTap*>(user);
  tap.model_.data(static_cast<uint32_t>(address), static_cast<uint32_t>(size),
                  type == UC_MEM_WRITE);
}

}  // namespace host::emu
