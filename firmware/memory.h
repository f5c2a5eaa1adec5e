// Memory services: every block the player uses comes from here.
#pragma once

#include <cstdint>

extern "C" {

// A routine that releases the block it is given (what fw_free_routine hands out).
using ReleaseRoutine = int32_t (*)(void* block);

// A block of `size` bytes, uninitialised. The result is never tested.
void* fw_alloc(uint32_t size);
// Releases a block obtained from fw_alloc.
void fw_free(void* block);
// The firmware's release routine, used for the screen record and the image.
ReleaseRoutine fw_free_routine();
// Zero-fills `size` bytes.
void fw_zero(void* dest, uint32_t size);
// Copies `size` bytes; right also when the regions overlap.
void fw_copy(void* dest, const void* src, uint32_t size);

}  // extern "C"
