// The cycle model (cycle_model.h) fed by an emulated processor: each
// instruction the engine executes, with the data accesses it made.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <optional>

#include "host/emu/cycle_model.h"

namespace host::emu {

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

  // Hooks the engine; the model and the code outlive the tap.
  CycleTap(uc_engine* uc, CycleModel& model, const Code& code);
  CycleTap(const CycleTap&) = delete;
  CycleTap& operator=(const CycleTap&) = delete;

  // The engine stopped at `pc`: the instruction it ran last is fed now,
  // with `pc` the address after it.
  void settle(uint32_t pc);
  // The cycles of this engine's instructions fed so far.
  uint64_t cycles() const { return cycles_; }

 private:
  static void on_code(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static void on_data(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                      void* user);

  uc_engine* uc_;
  CycleModel& model_;
  Code code_;
  // The instruction running now: fed once the next one shows where it went.
  std::optional<Executed> running_;
  uint64_t cycles_ = 0;
};

}  // namespace host::emu
