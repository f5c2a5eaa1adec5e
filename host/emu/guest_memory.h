// The emulated handset's memory: the image (with the trap of the host's
// release routine right after it), the firmware heap every block comes from,
// one stack per host thread that calls into the image (each with an
// unmapped guard page below it), and the firmware's own
// area with the wave player's state record, its ring and the word at
// 0xA0FD426C that points to the record. Nothing is mapped below the image,
// so a null pointer faults. Each stretch is host memory of its own, which
// the services see through fw::Guest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "firmware/sound.h"
#include "host/firmware/guest.h"

namespace host::emu {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kImageBase = 0x00100000;  // where the image goes unless told
constexpr uint32_t kHeapBase = 0x01000000;
constexpr uint32_t kHeapSize = 16u << 20;
// Each context that calls into the image (the firmware's thread, the
// run-later worker) has a stack of its own with an unmapped page below it,
// so that an overflow faults instead of writing over its neighbour. 16 KiB:
// a handset task's stack is some KiB, the image's deepest use, its decoder
// kit's frames included, is some 1,200 bytes (the firmware's calls; the
// rip's some 1,100), and the bench's baseline image, whose libmad keeps its
// IMDCT's arrays on the stack, takes 8,288 bytes; the size holds both with
// room while still catching a runaway recursion.
constexpr uint32_t kStackBase = 0x08000000;
constexpr uint32_t kStackSize = 16u << 10;
constexpr uint32_t kStackSlot = kStackSize + kPage;  // the guard page, then the stack
constexpr uint32_t kStackSlots = 8;
// What an unused stack word holds, so that the deepest use shows.
constexpr uint32_t kStackPaint = 0xDEADBEEF;
constexpr uint32_t kFirmwareBase = 0xA0F00000;
constexpr uint32_t kFirmwareSize = 1u << 20;
constexpr uint32_t kWavePlayer = kFirmwareBase;
constexpr uint32_t kWaveState = kWavePlayer + uint32_t{offsetof(WavePlayer, state)};
constexpr uint32_t kRing = kFirmwareBase + 0x1000;
constexpr uint32_t kRingBytes = 32768;
constexpr uint32_t kWaveStateWord = 0xA0FD426C;
// The firmware's own stacks for the supervisor calls, one per context: the
// host answers the calls, so nothing is pushed there but what an image that
// enters SVC mode itself pushes.
constexpr uint32_t kSvcStacks = kFirmwareBase + 0x80000;
constexpr uint32_t kSvcStackSize = 4096;
static_assert(kRing + kRingBytes < kSvcStacks &&
              kSvcStacks + kSvcStackSize * kStackSlots < kWaveStateWord);

constexpr uint32_t round_up(uint32_t value, uint32_t to) {
  return (value + to - 1) / to * to;
}

// Host memory for one stretch of guest memory, whole pages, zero, between
// two pages that cannot be touched.
class Mapping {
 public:
  Mapping(uint32_t guest, uint32_t size);
  ~Mapping();
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  uint32_t guest() const { return guest_; }
  uint32_t size() const { return size_; }
  uint8_t* host() const { return host_; }
  bool holds(uint32_t address) const { return address - guest_ < size_; }
  bool holds(const uint8_t* p) const { return p >= host_ && p < host_ + size_; }

 private:
  uint32_t guest_;
  uint32_t size_;
  uint8_t* host_ = nullptr;
};

class GuestMemory : public fw::Guest {
 public:
  // `image_bytes` from `image_base`: the image, its traps and the return
  // address of the host's calls.
  GuestMemory(uint32_t image_base, uint32_t image_bytes);

  // ---- fw::Guest
  uint8_t* host(uint32_t address) const override;
  // Faults for a host pointer outside guest memory.
  uint32_t address(const void* p) const override;

  // Whether [address, address + size) lies inside one stretch of guest
  // memory, so that a block the image hands to a service never reaches the
  // host memory beside it.
  bool inside(uint32_t address, uint32_t size) const;
  // Whether a zero-terminated text at `address` ends inside its stretch.
  bool text_inside(uint32_t address) const;

  const std::vector<const Mapping*>& mappings() const { return mappings_; }
  const Mapping& image() const { return image_; }
  const Mapping& heap() const { return heap_; }
  // Stack `index` (of kStackSlots), painted with kStackPaint.
  const Mapping& stack(uint32_t index) const { return *stacks_[index]; }
  // The stack whose guard page holds `address`, if one does.
  std::optional<uint32_t> guarding(uint64_t address) const;

 private:
  const Mapping* find(uint32_t address) const;

  Mapping image_;
  Mapping heap_;
  Mapping firmware_;
  std::vector<std::unique_ptr<Mapping>> stacks_;
  std::vector<const Mapping*> mappings_;
};

}  // namespace host::emu
