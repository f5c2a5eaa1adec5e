// Memory services: every block the player uses comes from here.
#pragma once

#include <cstdint>

extern "C" {

// A routine that releases the block it is given (what service 0x8015 hands out).
using ReleaseRoutine = int32_t (*)(void* block);

// 0x14: a block of `size` bytes, uninitialised. The result is never tested.
void* fw_alloc(uint32_t size);
// 0x15: releases a block obtained from fw_alloc.
void fw_free(void* block);
// 0x8015: the firmware's release routine, used for the screen record and the image.
ReleaseRoutine fw_free_routine();
// 0x11D: zero-fills `size` bytes.
void fw_zero(void* dest, uint32_t size);
// 0x11E: copies `size` bytes; right also when the regions overlap.
void fw_copy(void* dest, const void* src, uint32_t size);

}  // extern "C"
