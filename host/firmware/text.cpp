// Text services: 8-bit formatting and the firmware's wide strings. Both
// format services know %s, %d (32-bit signed), %u, %x, %c and %%; a '%' that
// starts none of them is written as itself, so "Rip 50 %" and "50%.mp3" come
// out as they stand. Flags, widths and precisions are not conversions.
#include "firmware/text.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "host/firmware/fault.h"
#include "host/firmware/guest.h"
#include "host/firmware/heap.h"
#include "host/firmware/memory.h"
#include "host/firmware/text.h"
#include "host/firmware/trace.h"

namespace host::fw {
namespace {

// Expands printf-like formats into 8-bit text or length-counted 16-bit strings, and creates, fills
// and frees the latter. Both format services run through format_bytes, which draws its arguments
// from a FormatValues, so a variadic call and any other source of values share one path. The whole
// text is gathered in host memory, with a record of the values for the trace, before the
// destination is checked and written. Wide-string headers go through wide_header and
// wide_header_size, because their layout depends on guest().
constexpr const char* kFormat = service_label(Service::format);
constexpr const char* kWideNew = service_label(Service::ws_new);
constexpr const char* kWideFormat = service_label(Service::ws_format);
constexpr const char* kWideFree = service_label(Service::ws_free);

// A wide string's length is one 16-bit unit, so no string holds more.
constexpr uint32_t kMaxWideLength = 0xFFFF;

// The text a format makes, and its values as the trace shows them.
struct Formatted {
  // May hold zero bytes, since %c with 0 appends one; its size, not a search for zero, gives the
  // length.
  std::string bytes;
  std::vector<TraceArg> values;
};

template <typename Number>
void append_number(std::string& out, Number value, int base) {
  // The longest result is "-2147483648", 11 characters. to_chars writes no terminating zero, so
  // the end pointer marks the length.
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
  out.append(digits, end);
}

bool is_conversion(char c) {
  // strchr also matches the terminating zero of its list, so '\0' is ruled out; otherwise a '%'
  // that ends the format would count as a conversion.
  return std::strchr("sduxc%", c) != nullptr && c != '\0';
}

// The variadic arguments of a native service call.
class VaValues : public FormatValues {
 public:
  explicit VaValues(va_list& values) : values_(values) {}
  uint32_t word() override { return va_arg(values_, uint32_t); }
  const char* text() override { return va_arg(values_, const char*); }

 private:
  // A reference, so each va_arg advances the caller's own list; the list must outlive this object,
  // and the caller ends it.
  va_list& values_;
};

// Each conversion except %% takes one value, in order, and uses it up. A second pass over the same
// format, such as measuring before writing, needs a fresh FormatValues.
Formatted format_bytes(std::string_view format, FormatValues& values, const char* service) {
  Formatted out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char conversion = i + 1 < format.size() ? format[i + 1] : '\0';
    // Only the '%' is copied here; the character after it gets its own turn. In "50%.mp3" the '.'
    // selects nothing, but "50%done" would take a value for %d.
    if (format[i] != '%' || !is_conversion(conversion)) {
      out.bytes += format[i];
      continue;
    }
    ++i;
    switch (conversion) {
      case 'd': {
        const auto value = static_cast<int32_t>(values.word());
        append_number(out.bytes, value, 10);
        out.values.emplace_back(int64_t{value});
        break;
      }
      case 'u':
      case 'x': {
        const uint32_t value = values.word();
        append_number(out.bytes, value, conversion == 'u' ? 10 : 16);
        // Widened from unsigned, so 0xFFFFFFFF is traced as 4294967295, whereas %d gives -1.
        out.values.emplace_back(int64_t{value});
        break;
      }
      case 'c': {
        // Only the low 8 bits count: 0x141 gives 'A' (0x41).
        const auto value = static_cast<uint8_t>(values.word());
        out.bytes += static_cast<char>(value);
        out.values.emplace_back(int64_t{value});
        break;
      }
      case 's': {
        const char* text = values.text();
        // A null argument prints as "(null)"; text that runs off its block faults inside
        // checked_text.
        out.bytes += checked_text(text, service).value_or("(null)");
        out.values.emplace_back(Text{text});
        break;
      }
      default:
        out.bytes += '%';
    }
  }
  return out;
}

std::string_view checked_format(const char* format, const char* service) {
  const auto text = checked_text(format, service);
  if (!text) fault(std::string(service) + ": no format");
  return *text;
}

// The code point of the valid UTF-8 sequence at `bytes[at]` and its length;
// length 0 when none starts there (overlong forms and surrogates included).
std::pair<uint32_t, std::size_t> utf8_at(std::string_view bytes, std::size_t at) {
  struct Form {
    uint8_t first, last;  // the lead bytes of this length
    uint8_t payload;      // the lead byte's bits of the code point
    uint32_t lowest;      // below this, a shorter form exists
  };
  // Row n describes sequences of n + 2 bytes. Leads 0xC0 and 0xC1 could only start overlong forms,
  // and those from 0xF5 up would pass 0x10FFFF, so no row has them.
  static const Form kForms[] = {
      {0xC2, 0xDF, 0x1F, 0x80}, {0xE0, 0xEF, 0x0F, 0x800}, {0xF0, 0xF4, 0x07, 0x10000}};
  const auto lead = static_cast<uint8_t>(bytes[at]);
  if (lead < 0x80) return {lead, 1};
  for (std::size_t form = 0; form < std::size(kForms); ++form) {
    const Form& f = kForms[form];
    const std::size_t length = form + 2;
    if (lead < f.first || lead > f.last) continue;
    if (bytes.size() - at < length) return {0, 0};
    uint32_t code = lead & f.payload;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(bytes[at + k]);
      if ((next & 0xC0) != 0x80) return {0, 0};
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      code = code << 6 | (next & 0x3Fu);
    }
    // Some bad sequences have a valid lead and only show in the result: E0 80 80 gives 0, ED A0 80
    // gives 0xD800, F4 90 80 80 gives 0x110000.
    if (code < f.lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
    return {code, length};
  }
  return {0, 0};
}

// Faults unless `ws` is a wide-string header whose marks stand.
WideHeader check_wide(const WideString* ws, const char* service) {
  if (!ws) fault(std::string(service) + ": no wide string");
  // Must come before wide_header, which reads the whole header through the pointer.
  check_span(ws, wide_header_size(), service);
  const WideHeader header = wide_header(ws);
  if (header.mark1 != kWideMark1 || header.mark2 != kWideMark2 || !header.body) {
    fault(std::string(service) + ": " + describe(ws) + " is no wide string");
  }
  return header;
}

template <std::size_t... I>
void trace_exactly(Service service, [[maybe_unused]] std::span<const TraceArg> args,
                   std::optional<int64_t> result, std::index_sequence<I...>) {
  // The braced list needs its length at compile time, hence the index pack.
  trace(service, {args[I]...}, result);
}

template <std::size_t... N>
void trace_up_to(Service service, std::span<const TraceArg> args, std::optional<int64_t> result,
                 std::index_sequence<N...>) {
  // The fold below tries each N and calls trace for the one equal to count; three arguments become
  // {args[0], args[1], args[2]}.
  const std::size_t count = std::min(args.size(), kMaxTraceArgs);
  ((count == N ? trace_exactly(service, args, result, std::make_index_sequence<N>{}) : void()),
   ...);
}

std::vector<TraceArg> with_values(std::initializer_list<TraceArg> first,
                                  const Formatted& formatted) {
  // The fixed arguments go first, so when the list is cut at kMaxTraceArgs it is the last
  // conversion values that drop out.
  std::vector<TraceArg> args(first);
  args.insert(args.end(), formatted.values.begin(), formatted.values.end());
  return args;
}

}  // namespace

// The handset's header: body, the two marks, a reserved word, the capacity,
// each 32 bits.
WideHeader wide_header(const WideString* ws) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(ws);
  if (!guest()) return {ws->body, ws->mark1, ws->mark2, ws->capacity};
  uint32_t words[5];
  std::memcpy(words, bytes, sizeof words);
  // Word 0 is a 32-bit guest pointer and needs read_pointer to become a host one; word 3 is the
  // reserved one.
  return {static_cast<uint16_t*>(read_pointer(bytes)), words[1], words[2], words[4]};
}

std::size_t wide_header_size() {
  return guest() ? kWideStringBytes : sizeof(WideString);
}

std::optional<std::string_view> checked_text(const char* text, std::string_view service) {
  if (!text) return std::nullopt;
  const auto block = find_block(text);
  // Outside a known block there is no limit to hold the text to, so it is read up to its zero.
  if (!block) return std::string_view(text);
  // Bytes from the text to the end of its block: 20 bytes into a block of 32 leaves 12 to search.
  const auto room =
      block->size - static_cast<std::size_t>(reinterpret_cast<const uint8_t*>(text) - block->start);
  const void* end = std::memchr(text, 0, room);
  if (!end) {
    fault(std::string(service) + ": the text at " + describe(text) + " does not end within @" +
          std::to_string(block->id) + " (" + std::to_string(block->size) + " bytes)");
  }
  return std::string_view(text, static_cast<std::size_t>(static_cast<const char*>(end) - text));
}

std::u16string wide_from_bytes(std::string_view bytes) {
  std::u16string wide;
  wide.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto [code, length] = utf8_at(bytes, at);
    if (length == 0) {
      // Moves on by one byte only, so a valid sequence right after a stray byte is still found.
      // The cast through uint8_t keeps 0xE9 as U+00E9 instead of sign-extending it.
      wide += static_cast<char16_t>(static_cast<uint8_t>(bytes[at++]));
    } else {
      wide += code > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(code);
      at += length;
    }
  }
  return wide;
}

void trace_list(Service service, std::span<const TraceArg> args, std::optional<int64_t> result) {
  if (!tracing()) return;
  // The + 1 makes the indices run from 0 to kMaxTraceArgs inclusive; without it a full list would
  // match no N and go untraced.
  trace_up_to(service, args, result, std::make_index_sequence<kMaxTraceArgs + 1>{});
}

}  // namespace host::fw

using host::fw::Ptr;
using host::fw::Service;
using host::fw::Text;
using host::fw::trace;
using host::fw::Wide;

namespace host::fw {

std::size_t formatted_size(const char* format, FormatValues& values) {
  return format_bytes(checked_format(format, kFormat), values, kFormat).bytes.size();
}

int32_t format_with(char* buffer, const char* format, FormatValues& values) {
  const std::string_view text = checked_format(format, kFormat);
  Formatted out = format_bytes(text, values, kFormat);
  const auto length = static_cast<int32_t>(out.bytes.size());
  // Traced before the buffer checks, so a call that faults on its buffer still appears in the
  // trace.
  trace_list(Service::format, with_values({Ptr{buffer}, Text{format}}, out), length);
  if (!buffer) fault(std::string(kFormat) + ": no buffer");
  check_span(buffer, out.bytes.size() + 1, kFormat);
  std::memcpy(buffer, out.bytes.c_str(), out.bytes.size() + 1);
  return length;
}

void ws_format_with(WideString* ws, const char* format, FormatValues& values) {
  const WideHeader header = check_wide(ws, kWideFormat);
  const std::string_view text = checked_format(format, kWideFormat);
  Formatted out = format_bytes(text, values, kWideFormat);
  const std::u16string wide = wide_from_bytes(out.bytes);
  // Longer text is cut without a fault: 12 units into a capacity of 8 store 8. The last limit
  // keeps the count within its 16-bit unit.
  const std::size_t length = std::min<std::size_t>({wide.size(), header.capacity, kMaxWideLength});
  // The extra unit is the count in body[0], not a terminator; 8 characters take 18 bytes.
  check_span(header.body, (length + 1) * sizeof(uint16_t), kWideFormat);
  header.body[0] = static_cast<uint16_t>(length);
  std::copy_n(wide.begin(), length, header.body + 1);
  // Traced after the write, so the trace reads the string's new content.
  trace_list(Service::ws_format, with_values({Wide{ws}, Text{format}}, out));
}

}  // namespace host::fw

extern "C" int32_t fw_format(char* buffer, const char* format, ...) {
  va_list list;
  va_start(list, format);
  host::fw::VaValues values(list);
  const int32_t length = host::fw::format_with(buffer, format, values);
  va_end(list);
  return length;
}

// The header and its body in one block: the body's units follow the header.
extern "C" WideString* fw_ws_new(int32_t capacity) {
  using namespace host::fw;
  // A negative capacity becomes 0 and one above 65535 becomes 65535; the header records this held
  // value, while the trace shows the one asked for.
  const uint32_t held = static_cast<uint32_t>(std::clamp<int32_t>(capacity, 0, kMaxWideLength));
  const std::size_t header = wide_header_size();
  // One unit more than the capacity, for the count: with the 20-byte header, capacity 5 takes 20 +
  // 12 = 32 bytes.
  void* block = allocate_block(header + (held + 1) * sizeof(uint16_t), kWideNew);
  auto* body = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(block) + header);
  WideString* ws = nullptr;
  if (guest()) {
    // The handset's layout: body, marks, reserved, capacity, 32 bits each.
    const uint32_t words[5] = {0, kWideMark1, kWideMark2, 0, held};
    std::memcpy(block, words, sizeof words);
    // Fills in word 0, which the copy above left as 0, so it has to come after that copy.
    write_pointer(block, body);
    ws = static_cast<WideString*>(block);
  } else {
    ws = std::construct_at(static_cast<WideString*>(block),
                           WideString{body, kWideMark1, kWideMark2, 0, held});
  }
  // A count of 0 makes the string empty and ready for use.
  body[0] = 0;
  trace(Service::ws_new, {int64_t{capacity}}, Ptr{ws});
  return ws;
}

extern "C" void fw_ws_format(WideString* ws, const char* format, ...) {
  va_list list;
  va_start(list, format);
  host::fw::VaValues values(list);
  host::fw::ws_format_with(ws, format, values);
  va_end(list);
}

extern "C" void fw_ws_free(WideString* ws) {
  using namespace host::fw;
  if (ws) {
    // Only a string of ws_new can go back; anything else faults here, before
    // the trace reads it.
    const auto block = find_block(ws);
    // A pointer into the middle of a block is refused too, as only the block's start can be
    // released.
    if (!block || block->start != reinterpret_cast<const uint8_t*>(ws)) {
      release_heap_block(ws, kWideFree);
    }
    check_wide(ws, kWideFree);
  }
  // The trace reads the string, so it must come before the release. Header and body share one
  // block, so a single release returns both.
  trace(Service::ws_free, {Wide{ws}});
  release_heap_block(ws, kWideFree);
}
