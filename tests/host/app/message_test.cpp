// What every message does to the names it quotes: control characters and
// bytes that are no valid UTF-8 are shown as \xNN, and the rest stays.
#include "host/app/message.h"

#include <gtest/gtest.h>

#include <string>

namespace plinkor::test {
namespace {

TEST(Printable, EscapesControlsAndInvalidUtf8Only) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "0:\\Music\\a b.mp3", "0:\\Music\\a b.mp3"},
      {"escape sequence", "\x1b[31mred", "\\x1b[31mred"},
      {"newline and tab", "a\nb\tc\r", "a\\x0ab\\x09c\\x0d"},
      {"nul", std::string("a\0b", 3), "a\\x00b"},
      {"delete", "a\x7f", "a\\x7f"},
      {"C1 control in UTF-8 (CSI)",
       "a\xc2\x9b"
       "31m",
       "a\\xc2\\x9b31m"},
      {"two-byte letters", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"Cyrillic and CJK", "\xd0\x96 \xe6\x97\xa5", "\xd0\x96 \xe6\x97\xa5"},
      {"four bytes", "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
      {"Latin-1 byte", "caf\xe9.mp3", "caf\\xe9.mp3"},
      {"stray continuation", "\x80x", "\\x80x"},
      {"cut sequence at the end", "a\xe6\x97", "a\\xe6\\x97"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"lead then ASCII", "\xc3(", "\\xc3("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::app::printable(c.in), c.out);
  }
}

}  // namespace
}  // namespace plinkor::test
