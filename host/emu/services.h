// The supervisor calls of the image, answered by the host firmware: each
// `svc #N` runs service N with the call's arguments, every pointer among
// them translated to the host memory it stands for once the whole extent
// the service will touch has been found inside guest memory. The
// firmware's release routine is a trap of the same kind, with a number of
// the emulator's own. The decoder kit is part of the image: the host serves
// none of it.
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
  // The host memory of the `size` bytes at `address`, or of the
  // zero-terminated text there, which must lie inside guest memory, at a
  // multiple of `alignment` (what the host reads there as words must be
  // aligned as words): the run faults otherwise, naming the call. Null for
  // address 0, which the service judges as the built-in player's calls
  // have it.
  virtual uint8_t* span(uint32_t address, uint32_t size, uint32_t alignment = 1) = 0;
  virtual const char* text(uint32_t address) = 0;
  virtual uint32_t address(const void* p) = 0;

  uint8_t* block(int index, uint32_t size, uint32_t alignment = 1) {
    return span(word(index), size, alignment);
  }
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
