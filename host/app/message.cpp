/*
 * Prints one-line messages with control characters and broken UTF-8 made visible. Both output
 * functions go through print(), which has printable() walk the text one UTF-8 sequence at a time,
 * copying or escaping each, before the line is written and flushed. No state is kept between
 * calls.
 */
#include "host/app/message.h"

#include <cstdint>
#include <cstdio>

namespace host::app {
namespace {

// The length of the valid UTF-8 sequence that starts `text`, 0 when it
// starts with no such sequence (a stray continuation byte, an overlong
// form, a surrogate, a code point past U+10FFFF, a cut sequence); its code
// point in `code`.
std::size_t utf8_sequence(std::string_view text, uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
  // Reads the first byte unchecked, so `text` must not be empty; the loop in printable() sees to
  // that.
  const uint8_t lead = byte(0);
  std::size_t length = 0;
  uint32_t lowest = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3Fu);
  }
  // `lowest` catches overlong forms that the lead byte lets through: E0 80 80 decodes to 0, below
  // 0x800.
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool control(uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

void append_escaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
}

void print(std::FILE* stream, std::string_view message) {
  // The newline is added after printable(), which would otherwise escape it.
  const std::string line = "plinkor: " + printable(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    uint32_t code = 0;
    const std::size_t length = utf8_sequence(text, code);
    if (length == 0) {
      // Drops one byte only, so that what follows a broken lead is still read: C3 41 gives \xc3,
      // then A.
      append_escaped(out, text.substr(0, 1));
      text.remove_prefix(1);
      continue;
    }
    if (control(code)) {
      // Escapes the encoded bytes, not the code point: U+009B shows as \xc2\x9b.
      append_escaped(out, text.substr(0, length));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

void say(std::string_view message) {
  print(stderr, message);
}

void say_out(std::string_view message) {
  print(stdout, message);
}

int complain(std::string_view message, int status) {
  say(message);
  return status;
}

}  // namespace host::app
