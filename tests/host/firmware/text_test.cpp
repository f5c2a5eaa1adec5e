// The text services: 8-bit formatting with its '%' rules and its bounds,
// wide strings as accounted blocks, 8-bit text into wide text (UTF-8 or
// Latin-1), the program's own wide-string header, and their trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "firmware/memory.h"
#include "firmware/text.h"
#include "host/firmware/firmware.h"
#include "host/firmware/memory.h"
#include "host/firmware/trace.h"
#include "tests/host/firmware/helpers.h"

namespace host::fw {
namespace {

using test::fault_of;
using ::testing::MatchesRegex;

// Every test runs between two heap resets, so block ids start again at @1 and the expected
// messages and trace lines can name them outright.
class TextServices : public ::testing::Test {
 protected:
  void SetUp() override { reset_memory({}); }
  void TearDown() override {
    // The trace test installs a sink that writes to a vector local to its body. That vector is
    // gone by the time this runs, so the sink has to go before another line can reach it.
    set_trace_sink({});
    reset_memory({});
  }
};

// Reads the text by its count: unit 0 of the body holds the number of units and the text starts at
// unit 1. No terminator is looked for, so a wrong count shows up as a wrong string.
std::u16string units(const WideString* ws) {
  return std::u16string(reinterpret_cast<const char16_t*>(ws->body + 1), ws->body[0]);
}

TEST_F(TextServices, FormatWritesZeroTerminatedText) {
  struct Case {
    const char* name;
    int32_t (*format)(char* buffer);
    const char* expected;
  };
  // A '%' that starts no known conversion is copied as it stands and uses up no argument. In
  // "%5d|%s" the only argument, "x", therefore belongs to %s, and the result is "%5d|x".
  static const Case kCases[] = {
      {"text", [](char* b) { return fw_format(b, "%s.wav", "0:\\a.mp3"); }, "0:\\a.mp3.wav"},
      {"three texts", [](char* b) { return fw_format(b, "%s%s%s", "0:\\", "Music", "\\"); },
       "0:\\Music\\"},
      {"numbers", [](char* b) { return fw_format(b, "%d %u %x", -42, 4000000000u, 0xBEEFu); },
       "-42 4000000000 beef"},
      {"lowest int32", [](char* b) { return fw_format(b, "%d", INT32_MIN); }, "-2147483648"},
      {"character and percent", [](char* b) { return fw_format(b, "%c%%", 'A'); }, "A%"},
      {"lone percent", [](char* b) { return fw_format(b, "50% off"); }, "50% off"},
      {"percent at the end", [](char* b) { return fw_format(b, "100%"); }, "100%"},
      {"width is no conversion", [](char* b) { return fw_format(b, "%5d|%s", "x"); }, "%5d|x"},
      {"percent in a text", [](char* b) { return fw_format(b, "%s", "50%.mp3"); }, "50%.mp3"},
      {"null text", [](char* b) { return fw_format(b, "[%s]", nullptr); }, "[(null)]"},
      {"empty", [](char* b) { return fw_format(b, ""); }, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    char buffer[64];
    // Filled with a nonzero byte so that a missing terminator makes the comparison fail. In the
    // empty case the zero is all that format has to write.
    std::memset(buffer, 'Z', sizeof buffer);
    // The result counts the characters without the terminator: "0:\a.mp3.wav" gives 12, though 13
    // bytes are written.
    EXPECT_EQ(c.format(buffer), static_cast<int32_t>(std::strlen(c.expected)));
    EXPECT_STREQ(buffer, c.expected);
  }
}

TEST_F(TextServices, TextStaysInsideItsBlocks) {
  // The order of these two allocations matters: the messages below expect this block as @1 and the
  // unended one as @2.
  char* block = static_cast<char*>(fw_alloc(8));
  char* unended = static_cast<char*>(fw_alloc(4));  // the fresh pattern holds no zero
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;  // a regular expression; "" when the call must pass
  };
  // The terminator counts towards the bounds. Ten digits need 11 bytes and overrun the block of 8,
  // while seven characters need exactly 8 and fit. From offset 4, "1234" needs 5 bytes where only
  // 4 remain.
  const Case cases[] = {
      {"format past the end", [&] { fw_format(block, "%s", "0123456789"); },
       "^format \\(0x16\\): 11 bytes at @1 run past the end of @1 \\(8 bytes\\)$"},
      {"format past the end from inside", [&] { fw_format(block + 4, "%d", 1234); },
       "^format \\(0x16\\): 5 bytes at @1\\+4 run past the end of @1 \\(8 bytes\\)$"},
      {"format that fits", [&] { fw_format(block, "%s", "0123456"); }, ""},
      {"text without its end", [&] { fw_format(block, "%s", unended); },
       "^format \\(0x16\\): the text at @2 does not end within @2 \\(4 bytes\\)$"},
      {"format without its end", [&] { fw_format(block, unended); },
       "^format \\(0x16\\): the text at @2 does not end within @2 \\(4 bytes\\)$"},
      {"no format", [&] { fw_format(block, nullptr); }, "^format \\(0x16\\): no format$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.message) {
      EXPECT_THAT(fault_of(c.call), MatchesRegex(c.message));
    } else {
      // fault_of gives an empty text when the call raises no fault.
      EXPECT_EQ(fault_of(c.call), "");
    }
  }
}

TEST_F(TextServices, WideStringsAreAccountedBlocks) {
  WideString* ws = fw_ws_new(256);
  const auto block = find_block(ws);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->id, 1u);
  EXPECT_EQ(block->start, reinterpret_cast<const uint8_t*>(ws));
  EXPECT_EQ(ws->capacity, 256u);
  EXPECT_EQ(ws->mark1, kWideMark1);
  EXPECT_EQ(ws->mark2, kWideMark2);
  EXPECT_EQ(ws->body[0], 0);
  // Unit 0 is taken by the count, so a capacity of 256 needs 257 units. Finding id 1 here also
  // shows that header and body share one block.
  EXPECT_EQ(find_block(ws->body + 256)->id, 1u);  // the body's last unit is in the block
  fw_ws_format(ws, "%s", std::string(300, 'w').c_str());
  // The 300 characters are cut to the capacity without a fault, unlike the 8-bit format, which
  // faults when its text does not fit.
  EXPECT_EQ(ws->body[0], 256);
  fw_ws_free(ws);
  EXPECT_TRUE(held_blocks().empty());
  // Releasing null is accepted and raises no fault.
  fw_ws_free(nullptr);
}

TEST_F(TextServices, BadWideStringsFault) {
  struct Case {
    const char* name;
    void (*call)();
    const char* message;  // a regular expression
  };
  // Static, so that the lambdas below can use the header without a capture and still convert to
  // plain function pointers.
  static uint16_t body[4];
  // Both marks are right, so only its place outside the heap can make ws_free refuse this header.
  // The capacity is 3 because one of the four units holds the count.
  static WideString own{body, kWideMark1, kWideMark2, 0, 3};
  static const Case kCases[] = {
      {"released twice",
       [] {
         WideString* ws = fw_ws_new(8);
         fw_ws_free(ws);
         fw_ws_free(ws);
       },
       "^ws_free \\(0x129\\): @1 \\(0x[0-9a-f]+\\) was released already$"},
      {"a plain block", [] { fw_ws_free(static_cast<WideString*>(fw_alloc(64))); },
       "^ws_free \\(0x129\\): @1 is no wide string$"},
      {"the program's own header", [] { fw_ws_free(&own); },
       "^ws_free \\(0x129\\): 0x[0-9a-f]+ is no block of the heap$"},
      {"format into a plain block",
       [] { fw_ws_format(static_cast<WideString*>(fw_alloc(64)), "x"); },
       "^ws_format \\(0x124\\): @1 is no wide string$"},
      {"format into null", [] { fw_ws_format(nullptr, "x"); },
       "^ws_format \\(0x124\\): no wide string$"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Some cases leave a block held. The reset drops it and restarts the ids, so each message can
    // expect @1.
    reset_memory({});
    EXPECT_THAT(fault_of(c.call), MatchesRegex(c.message));
  }
}

TEST_F(TextServices, WideFormatTurnsBytesIntoCharacters) {
  struct Case {
    const char* name;
    int32_t capacity;
    void (*format)(WideString* ws);
    std::u16string expected;
  };
  // Well-formed UTF-8 of up to three bytes becomes one unit: C3 A9 gives 3 * 64 + 0x29 = 0xE9.
  // Bytes that form no valid sequence each become the Latin-1 character of the same value, so the
  // overlong C0 AF gives two units instead of a slash. A valid four-byte sequence does not fit in
  // 16 bits and becomes a single U+FFFD.
  static const Case kCases[] = {
      {"UTF-8", 256, [](WideString* ws) { fw_ws_format(ws, "%s", "caf\xC3\xA9"); }, u"caf\u00E9"},
      {"Latin-1", 256, [](WideString* ws) { fw_ws_format(ws, "%s", "caf\xE9"); }, u"caf\u00E9"},
      {"both in one text", 256, [](WideString* ws) { fw_ws_format(ws, "%s", "\xC3\xA9\xE9!"); },
       u"\u00E9\u00E9!"},
      {"Cyrillic", 256, [](WideString* ws) { fw_ws_format(ws, "%s", "\xD0\x96"); }, u"\u0416"},
      {"three bytes", 256, [](WideString* ws) { fw_ws_format(ws, "%s", "\xE2\x82\xAC"); },
       u"\u20AC"},
      {"overlong form", 256, [](WideString* ws) { fw_ws_format(ws, "%s", "\xC0\xAF"); },
       u"\u00C0\u00AF"},
      {"encoded surrogate", 256, [](WideString* ws) { fw_ws_format(ws, "%s", "\xED\xA0\x80"); },
       u"\u00ED\u00A0\u0080"},
      {"cut sequence", 256, [](WideString* ws) { fw_ws_format(ws, "%s", "ab\xE2\x82"); },
       u"ab\u00E2\u0082"},
      {"beyond 16 bits", 256, [](WideString* ws) { fw_ws_format(ws, "%s", "\xF0\x9F\x8E\xB5"); },
       u"\uFFFD"},
      {"8-bit format", 256, [](WideString* ws) { fw_ws_format(ws, "\xE9%d", 1); },
       u"\u00E9"
       "1"},
      {"volume", 256, [](WideString* ws) { fw_ws_format(ws, "Volume %d", 3); }, u"Volume 3"},
      {"time", 256, [](WideString* ws) { fw_ws_format(ws, "%d:%d", 1, 5); }, u"1:5"},
      {"negative", 256, [](WideString* ws) { fw_ws_format(ws, "%d", -7); }, u"-7"},
      {"trailing percent", 256, [](WideString* ws) { fw_ws_format(ws, "Rip %d %", 50); },
       u"Rip 50 %"},
      {"percent in a text", 256, [](WideString* ws) { fw_ws_format(ws, "%s", "50%.mp3"); },
       u"50%.mp3"},
      {"unsigned, character, percent", 256,
       [](WideString* ws) { fw_ws_format(ws, "%u%c%%", 4000000000u, 'x'); }, u"4000000000x%"},
      {"cut at the capacity", 4, [](WideString* ws) { fw_ws_format(ws, "%s", "abcdef"); }, u"abcd"},
      {"replaces the content", 256,
       [](WideString* ws) {
         // The longer text goes first, so that a format which appended, or kept the old count,
         // would be noticed.
         fw_ws_format(ws, "a longer text");
         fw_ws_format(ws, "ab");
       },
       u"ab"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WideString* ws = fw_ws_new(c.capacity);
    c.format(ws);
    EXPECT_EQ(units(ws), c.expected);
    fw_ws_free(ws);
  }
}

// Formatting works on a header outside the heap as long as it carries the marks, whereas ws_free
// refuses such a header.
TEST_F(TextServices, WideFormatFillsTheProgramsOwnHeader) {
  std::array<uint16_t, 141> body{};
  body[140] = 0xBEEF;  // just past the 140 units the header owns
  // The capacity leaves out the count: 140 owned units hold the count and 139 characters.
  WideString name{body.data(), kWideMark1, kWideMark2, 0, 139};
  fw_ws_format(&name, "Plinkor");
  EXPECT_EQ(wide_text(&name), "Plinkor");
  EXPECT_EQ(body[0], 7);
  // 200 characters are cut to 139. The last one lands in unit 139, and the guard value in unit 140
  // has to survive.
  fw_ws_format(&name, "%s", std::string(200, 'x').c_str());
  EXPECT_EQ(body[0], 139);
  EXPECT_EQ(body[139], u'x');
  EXPECT_EQ(body[140], 0xBEEF);
  EXPECT_TRUE(held_blocks().empty());
}

TEST_F(TextServices, TracesTheFormatAndEveryValue) {
  std::vector<std::string> lines;
  // Each trace line begins with the time, so a clock set to zero makes the expected lines fixed.
  set_now_us(0);
  // The sink gets only a view of the line, so it stores a copy.
  set_trace_sink([&](std::string_view line) { lines.emplace_back(line); });
  char* buffer = static_cast<char*>(fw_alloc(32));
  // The output is "a--5zff", 7 characters, which is the result traced. The trace shows the
  // arguments as passed: 'z' as 122, and 255 in decimal although %x prints it as ff.
  fw_format(buffer, "%s-%d%c%x", "a", -5, 'z', 255u);
  WideString* ws = fw_ws_new(16);
  fw_ws_format(ws, "%u %s%%", 9u, "\xC3\xA9");
  fw_ws_free(ws);
  // The wide-string lines show the content, turned back into UTF-8, in place of a block id.
  // ws_free shows it too, so the text must be read before the block is released.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "0 0x14 alloc 32 = @1",
                       "0 0x16 format @1 \"%s-%d%c%x\" \"a\" -5 122 255 = 7",
                       "0 0x125 ws_new 16 = @2",
                       "0 0x124 ws_format \"9 \xC3\xA9%\" \"%u %s%%\" 9 \"\xC3\xA9\"",
                       "0 0x129 ws_free \"9 \xC3\xA9%\"",
                   }));
}

}  // namespace
}  // namespace host::fw
