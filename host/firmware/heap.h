// The heap behind the memory services, for the other services that hand out
// or take back blocks of their own (wide strings): the same accounting as
// fw_alloc and fw_free, without their trace lines.
#pragma once

#include <cstddef>
#include <string_view>

namespace host::fw {

// A new accounted block of `size` bytes filled with kFreshByte. Faults,
// naming `service`, when the host cannot provide it.
void* allocate_block(std::size_t size, std::string_view service);

// Releases a block that allocate_block handed out. Faults, naming `service`
// and the pointer, for anything else: an unknown pointer, one inside a block
// or one released already. Null is ignored.
void release_heap_block(void* block, std::string_view service);

// What new blocks are filled with, so that reads of uninitialised memory show.
constexpr unsigned char kFreshByte = 0xA5;

}  // namespace host::fw
