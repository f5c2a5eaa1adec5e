/*
 * Splits numbers into bytes by shifts, so neither the processor's byte order nor the alignment of
 * `at` matters, and measures bounded text.
 */
#include "shell/bytes.h"

void PutLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
  at[2] = static_cast<uint8_t>((value >> 16) & 0xFF);
  at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t TextLength(const char* text, uint32_t limit) {
  // The bound is tested before each read, so text[limit] is never touched.
  uint32_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}
