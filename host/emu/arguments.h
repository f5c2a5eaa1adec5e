// Arguments across the seam, as the handset's calling convention places
// them (r0-r3, then the words on the stack): the records and texts a call
// from the firmware hands the image, pushed below the call's frame, and a
// supervisor call's arguments, read from the engine's registers and stack.
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/emu/faults.h"
#include "host/emu/guest_memory.h"
#include "host/emu/services.h"

namespace host::emu {

// The stack below a call's frame: records and texts the call hands over.
class Frame {
 public:
  Frame(const GuestMemory& memory, uint32_t top) : memory_(memory), sp_(top) {}
  uint32_t push(const void* data, std::size_t size);
  uint32_t push_text(const char* text);
  uint32_t sp() const { return sp_; }

 private:
  const GuestMemory& memory_;
  uint32_t sp_;
};

// Sets up the registers of a call of the image: `args` (at most four), the
// stack and the return address.
void load_call(uc_engine* uc, const std::vector<uint32_t>& args, uint32_t sp, uint32_t lr);

// A supervisor call's view of the engine's registers and the guest memory.
class RegisterCall : public ServiceCall {
 public:
  // `pc` is the supervisor call's own address; `label` names what it
  // calls in a fault ("zero (0x11D)"); `sp` is the caller's stack pointer
  // at the call, before the processor took the call and banked its own.
  RegisterCall(const GuestMemory& memory, const FaultNames& names, uc_engine* uc, uint32_t pc,
               std::string label, uint32_t sp)
      : memory_(memory), names_(names), uc_(uc), pc_(pc), label_(std::move(label)), sp_(sp) {}
  uint32_t word(int index) override;
  void result(uint32_t value) override;
  uint8_t* span(uint32_t address, uint32_t size, uint32_t alignment) override;
  const char* text(uint32_t address) override;
  uint32_t address(const void* p) override { return memory_.address(p); }

 private:
  const GuestMemory& memory_;
  const FaultNames& names_;
  uc_engine* uc_;
  uint32_t pc_;
  std::string label_;
  uint32_t sp_;
};

// A service stub (arm/services.S) pushes LR just below the caller's stack
// arguments.
constexpr uint32_t kStubPushed = 4;

}  // namespace host::emu
