// Byte helpers the whole player shares: little-endian stores into the
// files and images it writes, and the length of a text within a bound.
#pragma once

#include <cstdint>

// Stores `value` at `at` low byte first, as WAVE headers and the settings
// file hold their numbers.
void PutLe16(uint8_t* at, uint16_t value);
void PutLe32(uint8_t* at, uint32_t value);

// The characters of `text` before its zero, but at most `limit`: the zero
// is looked for in text[0 .. limit - 1] only.
uint32_t TextLength(const char* text, uint32_t limit = UINT32_MAX);
