// Memory services. Every block is accounted by its start address with an id
// (1, 2, ... in order of allocation) and its size, so that a bad release and
// a service writing past a block's end stop the run with a message naming
// the service and the block. The run-later worker allocates too, so the
// tables sit behind one mutex; trace lines are written outside it, because
// the trace describes pointers through this file.
#include "firmware/memory.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "host/firmware/fault.h"
#include "host/firmware/firmware.h"
#include "host/firmware/guest.h"
#include "host/firmware/heap.h"
#include "host/firmware/memory.h"
#include "host/firmware/trace.h"

namespace host::fw {
namespace {

struct Block {
  uint64_t id;
  std::size_t size;
  uint8_t* start;
  std::unique_ptr<uint8_t[]> bytes;  // the host's memory; null for a block of the arena
};

// The guest memory blocks come from while an image runs: first fit over the
// free stretches, each block starting on 8 bytes as the handset's allocator
// does.
class Arena {
 public:
  void set(uint8_t* base, std::size_t size) {
    base_ = base;
    size_ = size;
    reset();
  }
  bool active() const { return base_ != nullptr; }
  void reset() {
    free_.clear();
    if (base_) free_.emplace(reinterpret_cast<std::uintptr_t>(base_), size_);
  }
  uint8_t* take(std::size_t size) {
    const std::size_t need = std::max<std::size_t>((size + 7) & ~std::size_t{7}, 8);
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->second < need) continue;
      const std::uintptr_t at = it->first;
      const std::size_t rest = it->second - need;
      free_.erase(it);
      if (rest) free_.emplace(at + need, rest);
      taken_[at] = need;
      return reinterpret_cast<uint8_t*>(at);
    }
    return nullptr;
  }
  void give(const uint8_t* start) {
    const auto taken = taken_.find(reinterpret_cast<std::uintptr_t>(start));
    if (taken == taken_.end()) return;
    auto [it, ok] = free_.emplace(taken->first, taken->second);
    taken_.erase(taken);
    if (const auto next = std::next(it);
        next != free_.end() && it->first + it->second == next->first) {
      it->second += next->second;
      free_.erase(next);
    }
    if (it != free_.begin()) {
      const auto before = std::prev(it);
      if (before->first + before->second == it->first) {
        before->second += it->second;
        free_.erase(it);
      }
    }
  }

 private:
  uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
  std::map<std::uintptr_t, std::size_t> free_;   // start to length
  std::map<std::uintptr_t, std::size_t> taken_;  // start to length
};

std::mutex heap_mutex;
std::map<std::uintptr_t, Block> blocks;       // held, by start address
std::map<std::uintptr_t, uint64_t> released;  // start address to id, until reused
uint64_t next_id = 1;
std::size_t bytes_in_use = 0;
std::size_t bytes_peak = 0;
std::function<bool(void*)> foreign_release;
Arena arena;

std::uintptr_t address(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

BlockInfo info(const std::pair<const std::uintptr_t, Block>& entry) {
  return {entry.second.id, entry.second.start, entry.second.size};
}

// The held block containing `p` (heap_mutex held). A block of 0 bytes still
// owns its start address, so that pointer stays recognisable.
const std::pair<const std::uintptr_t, Block>* containing(const void* p) {
  const std::uintptr_t at = address(p);
  auto it = blocks.upper_bound(at);
  if (it == blocks.begin()) return nullptr;
  --it;
  const std::size_t span = std::max<std::size_t>(it->second.size, 1);
  return at - it->first < span ? &*it : nullptr;
}

// The address of `p` as the program knows it: the guest's, when an image
// runs, whose addresses the faults inside the image name too.
std::string program_address(const void* p) {
  char text[32];
  if (const Guest* g = guest()) {
    std::snprintf(text, sizeof text, "0x%08" PRIx32, g->address(p));
  } else {
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, address(p));
  }
  return text;
}

// describe() with heap_mutex held.
std::string describe_locked(const void* p) {
  if (!p) return "0";
  const auto* entry = containing(p);
  if (!entry) return "*";
  std::string text = "@" + std::to_string(entry->second.id);
  if (const std::uintptr_t offset = address(p) - entry->first) text += "+" + std::to_string(offset);
  return text;
}

// The held block starting at `block`, removed from the tables (heap_mutex
// held), or a fault naming `service` that says what the pointer is instead.
// `foreign` is set, without a fault, for a pointer that no block ever held.
std::unique_ptr<uint8_t[]> take_block(void* block, std::string_view service, bool* foreign) {
  const std::string name(service);
  const auto held = blocks.find(address(block));
  if (held != blocks.end()) {
    bytes_in_use -= held->second.size;
    released[held->first] = held->second.id;
    if (!held->second.bytes) arena.give(held->second.start);
    auto bytes = std::move(held->second.bytes);
    blocks.erase(held);
    return bytes;
  }
  if (containing(block)) {
    fault(name + ": " + describe_locked(block) + " is inside a block, not its start");
  }
  if (const auto gone = released.find(address(block)); gone != released.end()) {
    fault(name + ": @" + std::to_string(gone->second) + " (" + program_address(block) +
          ") was released already");
  }
  if (foreign) {
    *foreign = true;
    return nullptr;
  }
  fault(name + ": " + program_address(block) + " is no block of the heap");
}

}  // namespace

void* allocate_block(std::size_t size, std::string_view service) {
  const auto cannot = [&] {
    fault(std::string(service) + ": cannot provide a block of " + std::to_string(size) + " bytes");
  };
  std::unique_ptr<uint8_t[]> bytes;
  std::unique_lock lock(heap_mutex);
  uint8_t* start = nullptr;
  if (arena.active()) {
    start = arena.take(size);
    if (!start) {
      lock.unlock();
      cannot();
    }
  } else {
    lock.unlock();
    try {
      bytes = std::make_unique_for_overwrite<uint8_t[]>(std::max<std::size_t>(size, 1));
    } catch (const std::bad_alloc&) {
      cannot();
    }
    start = bytes.get();
    lock.lock();
  }
  std::memset(start, kFreshByte, size);
  released.erase(address(start));
  blocks.emplace(address(start), Block{next_id++, size, start, std::move(bytes)});
  bytes_in_use += size;
  bytes_peak = std::max(bytes_peak, bytes_in_use);
  return start;
}

void release_heap_block(void* block, std::string_view service) {
  if (!block) return;
  std::unique_ptr<uint8_t[]> bytes;  // freed after the lock is let go
  std::lock_guard lock(heap_mutex);
  bytes = take_block(block, service, nullptr);
}

void release_block(void* block, const char* service) {
  if (!block) return;
  bool foreign = false;
  std::function<bool(void*)> handler;
  {
    std::unique_ptr<uint8_t[]> bytes;
    std::lock_guard lock(heap_mutex);
    bytes = take_block(block, service, &foreign);
    if (foreign) handler = foreign_release;
  }
  if (!foreign) return;
  // The handler runs unlocked: releasing the program's image may reach back
  // into the firmware.
  if (!handler) {
    fault(std::string(service) + ": " + program_address(block) +
          " is no block of the heap and nothing else releases it");
  }
  if (!handler(block)) {
    fault(std::string(service) + ": " + program_address(block) +
          " is no block that can be released");
  }
}

void set_heap_arena(uint8_t* base, std::size_t size) {
  std::lock_guard lock(heap_mutex);
  arena.set(base, size);
}

void set_foreign_release(std::function<bool(void* block)> handler) {
  std::lock_guard lock(heap_mutex);
  foreign_release = std::move(handler);
}

std::optional<BlockInfo> find_block(const void* p) {
  std::lock_guard lock(heap_mutex);
  if (const auto* entry = containing(p)) return info(*entry);
  return std::nullopt;
}

void check_span(const void* p, std::size_t size, std::string_view service) {
  if (size == 0) return;
  std::lock_guard lock(heap_mutex);
  const auto* entry = containing(p);
  if (!entry) return;
  const std::size_t room = entry->second.size - (address(p) - entry->first);
  if (size <= room) return;
  fault(std::string(service) + ": " + std::to_string(size) + " bytes at " + describe_locked(p) +
        " run past the end of @" + std::to_string(entry->second.id) + " (" +
        std::to_string(entry->second.size) + " bytes)");
}

std::string describe(const void* p) {
  std::lock_guard lock(heap_mutex);
  return describe_locked(p);
}

std::vector<BlockInfo> held_blocks() {
  std::lock_guard lock(heap_mutex);
  std::vector<BlockInfo> held;
  held.reserve(blocks.size());
  for (const auto& entry : blocks) held.push_back(info(entry));
  std::ranges::sort(held, {}, &BlockInfo::id);
  return held;
}

std::size_t heap_in_use() {
  std::lock_guard lock(heap_mutex);
  return bytes_in_use;
}

std::size_t heap_peak() {
  std::lock_guard lock(heap_mutex);
  return bytes_peak;
}

// Gives back every block. The foreign-release handler belongs to the kernel,
// which sets it at each boot, so it is left as it stands.
void reset_memory(const Config&) {
  std::map<std::uintptr_t, Block> dropped;
  std::lock_guard lock(heap_mutex);
  dropped.swap(blocks);
  arena.reset();
  released.clear();
  next_id = 1;
  bytes_in_use = 0;
  bytes_peak = 0;
}

}  // namespace host::fw

using host::fw::Ptr;
using host::fw::Service;
using host::fw::service_label;
using host::fw::trace;

namespace {

// What fw_free_routine hands out: the screen record and the program's image
// come back through it.
int32_t release_routine(void* block) {
  trace(Service::free, {Ptr{block}});
  host::fw::release_block(block, service_label(Service::free_routine));
  return 0;
}

}  // namespace

extern "C" void* fw_alloc(uint32_t size) {
  void* block = host::fw::allocate_block(size, service_label(Service::alloc));
  trace(Service::alloc, {int64_t{size}}, Ptr{block});
  return block;
}

extern "C" void fw_free(void* block) {
  trace(Service::free, {Ptr{block}});
  host::fw::release_heap_block(block, service_label(Service::free));
}

extern "C" ReleaseRoutine fw_free_routine() {
  trace(Service::free_routine, {});
  return &release_routine;
}

extern "C" void fw_zero(void* dest, uint32_t size) {
  trace(Service::zero, {Ptr{dest}, int64_t{size}});
  if (size == 0) return;
  if (!dest)
    host::fw::fault(std::string(service_label(Service::zero)) + ": " + std::to_string(size) +
                    " bytes at 0");
  host::fw::check_span(dest, size, service_label(Service::zero));
  std::memset(dest, 0, size);
}

extern "C" void fw_copy(void* dest, const void* src, uint32_t size) {
  trace(Service::copy, {Ptr{dest}, Ptr{src}, int64_t{size}});
  if (size == 0) return;
  if (!dest || !src)
    host::fw::fault(std::string(service_label(Service::copy)) + ": " + std::to_string(size) +
                    " bytes at 0");
  host::fw::check_span(dest, size, service_label(Service::copy));
  host::fw::check_span(src, size, service_label(Service::copy));
  std::memmove(dest, src, size);
}
