// The guest, for the services that read records or place the firmware's
// own memory.
#include "host/firmware/guest.h"

#include <atomic>
#include <cstring>

namespace host::fw {
namespace {

// Not owned: the Guest must outlive its time as the current one.
std::atomic<const Guest*> current{nullptr};

}  // namespace

void set_guest(const Guest* guest) {
  current = guest;
}

const Guest* guest() {
  return current;
}

// The word is copied with memcpy, so it need not be aligned for its type.
void* read_pointer(const void* word) {
  if (const Guest* g = guest()) {
    uint32_t address = 0;
    std::memcpy(&address, word, sizeof address);
    return g->host(address);
  }
  void* p = nullptr;
  std::memcpy(&p, word, sizeof p);
  return p;
}

// With a guest only four bytes are written; a full host pointer would spill into the field after
// it in the 32-bit record.
void write_pointer(void* word, const void* p) {
  if (const Guest* g = guest()) {
    const uint32_t address = g->address(p);
    std::memcpy(word, &address, sizeof address);
    return;
  }
  std::memcpy(word, &p, sizeof p);
}

std::size_t record_offset(std::size_t host_offset, std::size_t guest_offset) {
  return guest() ? guest_offset : host_offset;
}

}  // namespace host::fw
