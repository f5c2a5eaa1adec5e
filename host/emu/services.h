// The supervisor calls of the image, answered by the host firmware: each
// `svc #N` runs service N with the call's arguments, every pointer among
// them translated to the host memory it stands for. The firmware's release
// routine is a trap of the same kind, with a number of the emulator's own.
// The decoder kit is part of the image: the host serves none of it.
#pragma once

#include <cstdint>

namespace host::emu {

// The registers and memory of one call from the image.
class ServiceCall {
 public:
  virtual ~ServiceCall() = default;
  // Argument `index`: r0 to r3, then the words on the caller's stack.
  virtual uint32_t word(int index) = 0;
  virtual void result(uint32_t value) = 0;  // into r0
  virtual uint8_t* host(uint32_t address) = 0;
  // As host(), for `size` bytes or a zero-terminated text, which must lie
  // inside guest memory: the run faults otherwise.
  virtual uint8_t* span(uint32_t address, uint32_t size) = 0;
  virtual const char* text(uint32_t address) = 0;
  virtual uint32_t address(const void* p) = 0;

  void* pointer(int index) { return host(word(index)); }
  void* block(int index, uint32_t size) { return span(word(index), size); }
  const char* text_at(int index) { return text(word(index)); }
  int32_t integer(int index) { return static_cast<int32_t>(word(index)); }
};

// The traps of host routines the image calls: the release routine that
// service 0x8015 hands out.
enum class Trap : uint32_t {
  kReleaseRoutine,
  kCount,
};
// Trap numbers follow the firmware's service numbers, out of their range.
constexpr uint32_t kTrapBase = 0xF00000;

// Runs service `number` (firmware/services.h), or trap kTrapBase + N; false
// when there is none. `release_routine` is the guest address of the
// release-routine trap, what fw_free_routine hands out.
bool serve(uint32_t number, ServiceCall& call, uint32_t release_routine);

}  // namespace host::emu
