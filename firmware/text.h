// Text formatting, 8-bit and into the firmware's wide strings.
#pragma once

#include <cstdint>

// A wide-string header. `body[0]` holds the length in characters and the
// characters follow from `body[1]`; `capacity` is the most it can hold.
// The task-name header inside the task descriptor has this layout too.
struct WideString {
  uint16_t* body;
  uint32_t mark1;     // 0x55AACCCC
  uint32_t mark2;     // 0x3333AA55
  uint32_t reserved;  // 0
  uint32_t capacity;
};

constexpr uint32_t kWideMark1 = 0x55AACCCC;
constexpr uint32_t kWideMark2 = 0x3333AA55;
// The header's size in the handset's 32-bit layout, five words.
constexpr uint32_t kWideStringBytes = 20;
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(WideString) == kWideStringBytes);
#endif

extern "C" {

// Formats into `buffer` a zero-terminated 8-bit text; the player uses
// only "%s" conversions. Returns the length written.
int32_t fw_format(char* buffer, const char* format, ...);
// A new wide string that holds up to `capacity` characters.
WideString* fw_ws_new(int32_t capacity);
// The string's content becomes the formatted text. "%d" takes a
// signed 32-bit value, "%s" an 8-bit text; a '%' that starts no conversion
// is written as itself.
void fw_ws_format(WideString* ws, const char* format, ...);
// Releases a string from fw_ws_new.
void fw_ws_free(WideString* ws);

}  // extern "C"
