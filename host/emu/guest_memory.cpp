/*
 * Backs each stretch of guest addresses with host memory and translates addresses both ways. The
 * constructor makes the image, heap, firmware and stack mappings and lists them in mappings_,
 * which the lookups walk; the list does not change afterwards.
 */
#include "host/emu/guest_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "host/emu/elf.h"
#include "host/firmware/fault.h"

namespace host::emu {

// A guard page before and after each stretch: host code that ran off guest
// memory faults there at once instead of reaching the host memory beside.
Mapping::Mapping(uint32_t guest, uint32_t size) : guest_(guest), size_(round_up(size, kPage)) {
  // Reserves everything untouchable first; only the middle is opened below, which leaves a closed
  // page at either end.
  void* p = mmap(nullptr, size_ + 2 * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw ImageError("cannot reserve guest memory");
  host_ = static_cast<uint8_t*>(p) + kPage;
  if (mprotect(host_, size_, PROT_READ | PROT_WRITE) != 0) {
    // The destructor does not run when the constructor throws, so the reservation is released
    // here.
    munmap(p, size_ + 2 * kPage);
    throw ImageError("cannot reserve guest memory");
  }
}

Mapping::~Mapping() {
  munmap(host_ - kPage, size_ + 2 * kPage);
}

GuestMemory::GuestMemory(uint32_t image_base, uint32_t image_bytes)
    : image_(image_base, image_bytes),
      heap_(kHeapBase, kHeapSize),
      firmware_(kFirmwareBase, kFirmwareSize),
      mappings_{&image_, &heap_, &firmware_} {
  for (uint32_t slot = 0; slot < kStackSlots; ++slot) {
    // Slot 1 starts at 0x08000000 + 0x5000 + 0x1000 = 0x08006000; its guard page at 0x08005000
    // begins where stack 0 ends.
    const auto& stack = stacks_.emplace_back(
        std::make_unique<Mapping>(kStackBase + slot * kStackSlot + kPage, kStackSize));
    std::fill_n(reinterpret_cast<uint32_t*>(stack->host()), kStackSize / 4, kStackPaint);
    // The pointer stays good as stacks_ grows, since the vector moves the unique_ptrs and not the
    // mappings.
    mappings_.push_back(stack.get());
  }
}

std::optional<uint32_t> GuestMemory::guarding(uint64_t address) const {
  for (uint32_t slot = 0; slot < kStackSlots; ++slot) {
    const uint64_t bottom = stacks_[slot]->guest();
    // For slot 0 this accepts 0x08000000 to 0x08000FFF, the page just below its stack.
    if (address < bottom && address + kPage >= bottom) return slot;
  }
  return std::nullopt;
}

const Mapping* GuestMemory::find(uint32_t address) const {
  for (const Mapping* m : mappings_) {
    if (m->holds(address)) return m;
  }
  return nullptr;
}

uint8_t* GuestMemory::host(uint32_t address) const {
  if (address == 0) return nullptr;
  const Mapping* m = find(address);
  return m ? m->host() + (address - m->guest()) : nullptr;
}

uint32_t GuestMemory::address(const void* p) const {
  if (!p) return 0;
  const auto* byte = static_cast<const uint8_t*>(p);
  for (const Mapping* m : mappings_) {
    if (m->holds(byte)) return m->guest() + static_cast<uint32_t>(byte - m->host());
  }
  fw::fault("a host pointer that the image cannot see was handed to it");
}

bool GuestMemory::inside(uint32_t address, uint32_t size) const {
  const Mapping* m = find(address);
  // Compares with the room left, since address + size could wrap. At 0x01FFFFF0 in the heap 16
  // bytes are left: a size of 16 passes, 17 fails.
  return m && size <= m->size() - (address - m->guest());
}

bool GuestMemory::text_inside(uint32_t address) const {
  const Mapping* m = find(address);
  if (!m) return false;
  const std::size_t offset = address - m->guest();
  // The search stops at the end of the stretch, so a text without a terminator gives false.
  return std::memchr(m->host() + offset, 0, m->size() - offset) != nullptr;
}

}  // namespace host::emu
