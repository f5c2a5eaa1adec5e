// Feeding the cycle model from unicorn's hooks (cycle_tap.h).
#include "host/emu/cycle_tap.h"

#include <algorithm>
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

CycleTap::CycleTap(uc_engine* uc, CycleModel& model, const Code& code, std::optional<Kit> kit,
                   Profile* profile)
    : uc_(uc), model_(model), code_(code), kit_(kit), profile_(profile) {
  uc_hook hook;
  uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, 1, 0);
  uc_hook_add(uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_data),
              this, 1, 0);
}

void CycleTap::settle(uint32_t pc) {
  if (!running_) return;
  running_->next = pc;
  const uint64_t cycles = model_.instruction(*running_);
  cycles_ += cycles;
  if (running_in_kit_) {
    ++kit_instructions_;
    kit_cycles_ += cycles;
  }
  if (profile_) {
    const uint32_t word = (running_->address - code_.guest) / 4;
    if (word < profile_->cycles.size()) {
      ++profile_->instructions[word];
      profile_->cycles[word] += cycles;
    }
  }
  running_.reset();
}

void CycleTap::crossed(uint32_t address) {
  uint32_t sp = 0;
  uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
  if (!kit_call_ && in_kit(address)) {
    kit_call_ = true;
    kit_sp_ = sp;
    kit_lowest_ = sp;
  } else if (kit_call_ && !in_kit(address) && sp >= kit_sp_) {
    // Back out with the stack as the call found it (a helper the kit
    // calls, below the kit's own frames, is still part of the call).
    kit_call_ = false;
    kit_stack_ = std::max(kit_stack_, kit_sp_ - kit_lowest_);
  }
}

// Before each instruction: its flags are those its condition tests, and
// the one before it has gone to here.
void CycleTap::on_code(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  auto& tap = *static_cast<CycleTap*>(user);
  const auto at = static_cast<uint32_t>(address);
  tap.settle(at);
  const bool in_kit = tap.in_kit(at);
  if (tap.kit_ && in_kit != tap.running_in_kit_) tap.crossed(at);
  tap.running_in_kit_ = in_kit;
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
  const auto at = static_cast<uint32_t>(address);
  tap.model_.data(at, static_cast<uint32_t>(size), type == UC_MEM_WRITE);
  // The kit's stack frames: the words written just below where its call
  // began (a stack is far smaller than 1 MiB; other writes are data).
  if (tap.kit_call_ && type == UC_MEM_WRITE && at < tap.kit_lowest_ &&
      tap.kit_sp_ - at < (1u << 20)) {
    tap.kit_lowest_ = at;
  }
}

}  // namespace host::emu
