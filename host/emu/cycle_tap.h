// The cycle model (cycle_model.h) fed by an emulated processor: each
// instruction the engine executes, with the data accesses it made.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "host/emu/cycle_model.h"

namespace host::emu {

// What ran at each instruction word of the image (--image-profile): the
// taps of engines taking turns on one processor share one.
struct Profile {
  explicit Profile(uint32_t words) : instructions(words), cycles(words) {}
  std::vector<uint64_t> instructions;
  std::vector<uint64_t> cycles;
};

// One engine's instructions into a model that engines taking turns on one
// processor may share (only one of them runs at a time).
class CycleTap {
 public:
  // Guest memory the code runs from, as the host sees it, so that each
  // instruction's word is read without asking the engine.
  struct Code {
    uint32_t guest;
    const uint8_t* host;
    uint32_t size;
  };

  // The guest addresses of the decoder kit's code, [begin, end).
  struct Kit {
    uint32_t begin;
    uint32_t end;
  };

  // Hooks the engine; the model, the code and the profile (if any) outlive
  // the tap. With `kit`, the kit's share is counted apart, and how deep
  // its calls go into the stack.
  CycleTap(uc_engine* uc, CycleModel& model, const Code& code, std::optional<Kit> kit = {},
           Profile* profile = nullptr);
  CycleTap(const CycleTap&) = delete;
  CycleTap& operator=(const CycleTap&) = delete;

  // The engine stopped at `pc`: the instruction it ran last is fed now,
  // with `pc` the address after it.
  void settle(uint32_t pc);
  // The cycles of this engine's instructions fed so far.
  uint64_t cycles() const { return cycles_; }
  // Of those, the instructions and cycles of the decoder kit's code.
  uint64_t kit_instructions() const { return kit_instructions_; }
  uint64_t kit_cycles() const { return kit_cycles_; }
  // The most bytes below the stack pointer it was called with that a call
  // into the kit (until it came back out with the stack as it found it)
  // has written.
  uint32_t kit_stack() const { return kit_stack_; }

 private:
  static void on_code(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static void on_data(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                      void* user);

  // Whether `address` is the kit's code.
  bool in_kit(uint32_t address) const {
    return kit_ && address - kit_->begin < kit_->end - kit_->begin;
  }
  // The kit's code has just been entered or left at `address`.
  void crossed(uint32_t address);

  uc_engine* uc_;
  CycleModel& model_;
  Code code_;
  std::optional<Kit> kit_;
  Profile* profile_;
  // The instruction running now: fed once the next one shows where it went.
  std::optional<Executed> running_;
  bool running_in_kit_ = false;
  uint64_t cycles_ = 0;
  uint64_t kit_instructions_ = 0;
  uint64_t kit_cycles_ = 0;
  // The call into the kit under way: the stack pointer it found and the
  // lowest stack word written since.
  bool kit_call_ = false;
  uint32_t kit_sp_ = 0;
  uint32_t kit_lowest_ = 0;
  uint32_t kit_stack_ = 0;
};

}  // namespace host::emu
