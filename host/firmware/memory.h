// The host side of the memory services: every block is accounted, so the
// other services can check the spans they are handed and the run can report
// what is still held at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::fw {

struct BlockInfo {
  uint64_t id;  // 1, 2, ... in order of allocation; "@ID" in the trace
  const uint8_t* start;
  std::size_t size;
};

// The held block that contains `p`, if any.
std::optional<BlockInfo> find_block(const void* p);

// Faults, naming `service` and the block, when [p, p + size) starts inside a
// held block and passes its end. Memory outside every block (the program's
// own data) is not checked.
void check_span(const void* p, std::size_t size, std::string_view service);

// How the trace shows a pointer: "0" for null, "@ID" or "@ID+OFFSET" inside
// a block, "*" for anything else.
std::string describe(const void* p);

// The blocks still held, in order of allocation.
std::vector<BlockInfo> held_blocks();

// Releases `block` as fw_free does (the routine that fw_free_routine hands
// out calls this too). A pointer that is no heap block goes to the
// foreign-release handler (the kernel's, for the program's image); without a
// handler, or when the handler declines (returns false), it faults.
void release_block(void* block, const char* service);
void set_foreign_release(std::function<bool(void* block)> handler);

// Where new blocks come from: the host's own memory (the default), or,
// while an image runs, the `size` bytes of guest memory at `base` (null
// goes back to the host's). Set before the program starts; a reset of the
// memory keeps it and empties it.
void set_heap_arena(uint8_t* base, std::size_t size);

// Bytes held now and the most held at once since boot.
std::size_t heap_in_use();
std::size_t heap_peak();

}  // namespace host::fw
