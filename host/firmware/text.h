// The host side of the text services: reading the player's 8-bit texts
// without running off a block, and turning them into wide text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/firmware/trace.h"

struct WideString;

namespace host::fw {

// A wide-string header's fields, read in the layout the program uses (20
// bytes on the handset, see guest.h).
struct WideHeader {
  uint16_t* body;
  uint32_t mark1;
  uint32_t mark2;
  uint32_t capacity;
};
WideHeader wide_header(const WideString* ws);
std::size_t wide_header_size();

// The values of a format's conversions, in order: the variadic arguments of
// a service call, or the words an emulated call passed.
class FormatValues {
 public:
  virtual ~FormatValues() = default;
  virtual uint32_t word() = 0;     // %d, %u, %x, %c
  virtual const char* text() = 0;  // %s
};

// fw_format and fw_ws_format with their values taken from `values`.
// formatted_size is the length of the text fw_format would write, without
// its terminating zero, and writes nothing.
std::size_t formatted_size(const char* format, FormatValues& values);
int32_t format_with(char* buffer, const char* format, FormatValues& values);
void ws_format_with(WideString* ws, const char* format, FormatValues& values);

// The zero-terminated text at `text`; nothing for null. A text that starts
// inside a block must end inside it: otherwise this faults, naming `service`.
std::optional<std::string_view> checked_text(const char* text, std::string_view service);

// 8-bit text as wide text: UTF-8 where a valid sequence stands, each other
// byte as itself (Latin-1). Characters beyond 16 bits become U+FFFD.
std::u16string wide_from_bytes(std::string_view bytes);

// trace() for an argument list known only at run time (the format services'
// values); the first kMaxTraceArgs arguments are shown.
constexpr std::size_t kMaxTraceArgs = 16;
void trace_list(Service service, std::span<const TraceArg> args,
                std::optional<int64_t> result = std::nullopt);

}  // namespace host::fw
