/*
 * Turns each traced call into one line of text and passes it to a replaceable sink, then to an
 * optional hold. Both public trace functions go through write_line, which checks for a sink, has
 * make_line build the text and delivers it. One mutex guards both callbacks and is held while the
 * sink runs, so lines from several threads reach it one at a time. A sink must therefore not call
 * back into these functions that take the lock.
 */
#include "host/firmware/trace.h"

#include <cstdio>
#include <mutex>

#include "firmware/text.h"
#include "host/firmware/firmware.h"
#include "host/firmware/memory.h"
#include "host/firmware/text.h"

namespace host::fw {
namespace {

std::mutex sink_mutex;
std::function<void(std::string_view)> sink;
std::function<void(std::string_view)> hold;  // guarded by sink_mutex

void append_quoted(std::string& out, const char* text) {
  if (!text) {
    out += '0';
    return;
  }
  out += '"';
  for (const char* c = text; *c; ++c) {
    // Without the cast, where char is signed, bytes from 0x80 up would be negative and get
    // escaped; as it is, UTF-8 passes through unchanged.
    const auto byte = static_cast<unsigned char>(*c);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
          out += escaped;
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  out += '"';
}

// Code 0xE9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void append_arg(std::string& line, const TraceArg& arg) {
  if (const auto* value = std::get_if<int64_t>(&arg)) {
    line += std::to_string(*value);
  } else if (const auto* text = std::get_if<Text>(&arg)) {
    append_quoted(line, text->text);
  } else if (const auto* wide = std::get_if<Wide>(&arg)) {
    // A null wide string comes back empty and so shows as "", unlike a null Text.
    const std::string utf8 = wide_text(wide->ws);
    append_quoted(line, utf8.c_str());
  } else {
    line += describe(std::get<Ptr>(arg).p);
  }
}

std::string make_line(uint32_t number, std::string_view name, std::initializer_list<TraceArg> args,
                      const std::optional<TraceArg>& result) {
  char head[48];
  std::snprintf(head, sizeof head, "%lld 0x%X ", static_cast<long long>(now_ms()), number);
  std::string line = head;
  line += name;
  for (const TraceArg& arg : args) {
    line += ' ';
    append_arg(line, arg);
  }
  if (result) {
    line += " = ";
    append_arg(line, *result);
  }
  return line;
}

}  // namespace

// Once this returns, the old sink is no longer running, since it is called only under the lock.
void set_trace_sink(std::function<void(std::string_view)> new_sink) {
  std::lock_guard lock(sink_mutex);
  sink = std::move(new_sink);
}

void set_trace_hold(std::function<void(std::string_view)> new_hold) {
  std::lock_guard lock(sink_mutex);
  hold = std::move(new_hold);
}

bool tracing() {
  std::lock_guard lock(sink_mutex);
  return static_cast<bool>(sink);
}

std::string wide_text(const WideString* ws) {
  std::string out;
  if (!ws) return out;
  const WideHeader header = wide_header(ws);
  if (!header.body) return out;
  const uint16_t length = header.body[0];
  // Element 0 holds the length, so the text starts at 1. The capacity also bounds the loop, in
  // case the stored length exceeds it. The 32-bit index can pass a length of 65535 without
  // wrapping.
  for (uint32_t i = 1; i <= length && i <= header.capacity; ++i) append_utf8(out, header.body[i]);
  return out;
}

namespace {

void write_line(uint32_t number, std::string_view name, std::initializer_list<TraceArg> args,
                const std::optional<TraceArg>& result) {
  std::function<void(std::string_view)> held;
  std::string line;
  {
    std::lock_guard lock(sink_mutex);
    if (!sink) return;
    line = make_line(number, name, args, result);
    sink(line);
    // The copy lets the hold run after unlocking, even if set_trace_hold replaces it meanwhile.
    held = hold;
  }
  if (held) held(line);
}

}  // namespace

void trace(Service service, std::initializer_list<TraceArg> args, std::optional<TraceArg> result) {
  write_line(static_cast<uint32_t>(service), service_name(service), args, result);
}

void trace_event(Service service, std::string_view event, std::initializer_list<TraceArg> args) {
  write_line(static_cast<uint32_t>(service), event, args, std::nullopt);
}

}  // namespace host::fw
