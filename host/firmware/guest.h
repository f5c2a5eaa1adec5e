// The program's memory when the program runs on the emulated handset
// (--image): 32-bit addresses over stretches of host memory, and records
// in their 32-bit layout. The services keep working on host pointers (the
// emulator translates every pointer that crosses the seam); what changes is
// where the firmware's own blocks and buffers live and how a record's
// pointer words are read. Without a guest (the built-in player) the
// program's pointers and records are the host's own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::fw {

class Guest {
 public:
  virtual ~Guest() = default;
  // The host byte that guest `address` stands for; null for 0 and for an
  // address outside guest memory.
  virtual uint8_t* host(uint32_t address) const = 0;
  // The guest address of the host byte `p`; 0 for null. Faults for memory
  // the guest cannot see.
  virtual uint32_t address(const void* p) const = 0;
};

// Set while an image runs; null for the built-in player.
void set_guest(const Guest* guest);
const Guest* guest();

// A pointer word of a record the program hands over: 32 bits holding a
// guest address with a guest, the host's own pointer otherwise.
void* read_pointer(const void* word);
void write_pointer(void* word, const void* p);
// The byte offset and size of a record's pointer word: `host_offset` for
// the built-in player, `guest_offset` with a guest.
std::size_t record_offset(std::size_t host_offset, std::size_t guest_offset);

}  // namespace host::fw
