// The display services: palette, boxes, text placement and clipping,
// transparency, screenshots and the record of draw calls.
#include "host/firmware/display.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "firmware/display.h"
#include "host/firmware/firmware.h"
#include "host/firmware/trace.h"
#include "tests/host/firmware/helpers.h"

namespace {

using host::fw::DrawCall;
using host::fw::framebuffer;

constexpr uint32_t kInkWhite = 0xFFFFFF;
constexpr uint32_t kInkBlack = 0x000000;
constexpr uint32_t kInkRed = 0xFF0000;

// A wide string built in the test, as the text service would leave it.
struct Wide {
  explicit Wide(std::u16string_view text) : body(text.size() + 1) {
    body[0] = static_cast<uint16_t>(text.size());
    for (size_t i = 0; i < text.size(); ++i) body[i + 1] = text[i];
    ws.body = body.data();
    ws.mark1 = kWideMark1;
    ws.mark2 = kWideMark2;
    ws.capacity = static_cast<uint32_t>(text.size());
  }
  std::vector<uint16_t> body;
  WideString ws{};
};

struct Box {
  int x1, y1, x2, y2;
  bool operator==(const Box&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "(" << b.x1 << ", " << b.y1 << ")-(" << b.x2 << ", " << b.y2 << ")";
  }
};

// The smallest box holding every pixel of `colour` in columns `from_x` to
// `to_x`; x1 > x2 when there is none.
Box bounds_of(uint32_t colour, int from_x = 0, int to_x = INT_MAX) {
  const auto& fb = framebuffer();
  Box b{fb.width, fb.height, -1, -1};
  for (int y = 0; y < fb.height; ++y)
    for (int x = from_x; x < fb.width && x <= to_x; ++x)
      if (fb.at(x, y) == colour)
        b = {std::min(b.x1, x), std::min(b.y1, y), std::max(b.x2, x), std::max(b.y2, y)};
  return b;
}

int count_of(uint32_t colour) {
  const auto& pixels = framebuffer().pixels;
  return static_cast<int>(std::count(pixels.begin(), pixels.end(), colour));
}

void text(std::u16string_view s, int x1, int y1, int x2, int y2, int font, int attribute,
          int colour = kBlack, int background = kTransparent) {
  Wide w(s);
  fw_draw_text(&w.ws, x1, y1, x2, y2, font, attribute, fw_colour(colour), fw_colour(background));
}

class Display : public ::testing::Test {
 protected:
  void SetUp() override { host::fw::reset_display(host::fw::Config{}); }
};

TEST_F(Display, PaletteGivesTheFixedColoursAndBlackOutsideIt) {
  struct Case {
    int index;
    uint32_t colour;
  } cases[] = {
      {0, 0x000000},  {2, 0xFF0000}, {4, 0x0000FF}, {20, 0xFFFFFF}, {23, host::fw::kTransparentBit},
      {-1, 0x000000}, {24, 0x000000}};
  for (const Case& c : cases) {
    EXPECT_EQ(fw_colour(c.index), c.colour) << "index " << c.index;
  }
  for (int index = 0; index < host::fw::kPaletteSize; ++index) {
    EXPECT_EQ(host::fw::palette_index(fw_colour(index)), index) << "palette entries must differ";
  }
}

TEST_F(Display, ScreenStartsWhiteAtTheConfiguredSize) {
  host::fw::Config config;
  config.screen_w = 101;
  config.screen_h = 80;
  host::fw::reset_display(config);
  EXPECT_EQ(fw_screen_w(), 101);
  EXPECT_EQ(fw_screen_h(), 80);
  EXPECT_EQ(count_of(kInkWhite), 101 * 80);
}

TEST_F(Display, BoxHasAnOutlineAroundItsFillAndIsClippedToTheScreen) {
  constexpr Box kNone{132, 176, -1, -1};  // what bounds_of gives for no pixel
  constexpr Box kAll{0, 0, 131, 175};
  struct Case {
    const char* name;
    Box corners;
    Box outline;  // bounds of the outline colour (black) on screen
    Box inside;   // bounds of the fill colour (red); empty when none shows
    int black, red;
  } cases[] = {
      {"plain", {2, 3, 6, 7}, {2, 3, 6, 7}, {3, 4, 5, 6}, 16, 9},
      {"corners swapped", {6, 7, 2, 3}, {2, 3, 6, 7}, {3, 4, 5, 6}, 16, 9},
      {"one pixel wide", {8, 59, 8, 82}, {8, 59, 8, 82}, kNone, 24, 0},
      {"past every edge", {-5, -5, 200, 300}, kNone, kAll, 0, 132 * 176},
      {"as far as can be", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, kNone, kAll, 0, 132 * 176},
      {"bottom bar to H",
       {0, 152, 132, 176},
       {0, 152, 131, 175},
       {1, 153, 131, 175},
       155,
       131 * 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::fw::reset_display(host::fw::Config{});
    fw_draw_box(c.corners.x1, c.corners.y1, c.corners.x2, c.corners.y2, 0, 0, 0, fw_colour(kBlack),
                fw_colour(kRed));
    EXPECT_EQ(bounds_of(kInkBlack), c.outline);
    EXPECT_EQ(bounds_of(kInkRed), c.inside);
    EXPECT_EQ(count_of(kInkBlack), c.black);
    EXPECT_EQ(count_of(kInkRed), c.red);
  }
}

TEST_F(Display, TransparentColoursLeaveWhatIsUnder) {
  fw_draw_box(10, 10, 20, 20, 0, 0, 0, fw_colour(kRed), fw_colour(kRed));
  fw_draw_box(10, 10, 20, 20, 0, 0, 0, fw_colour(kTransparent), fw_colour(kBlack));
  EXPECT_EQ(count_of(kInkRed), 40);  // the old outline stays
  EXPECT_EQ(bounds_of(kInkBlack), (Box{11, 11, 19, 19}));
}

// Ink of the small face's 'A': columns 0-3 and rows 1-6 of its 5x8 cell;
// of the medium face's: columns 0-4, rows 3-9 of its 6x12 cell.
TEST_F(Display, TextSitsAtTheTopOfItsRectangleAlignedLeftOrCentred) {
  struct Case {
    const char* name;
    Box rect;
    int font, attribute;
    Box ink;
  } cases[] = {
      {"small, left", {10, 20, 60, 40}, kFontSmall, kAlignLeft, {10, 21, 13, 26}},
      {"small, centred", {0, 20, 59, 40}, kFontSmall, kAlignCentre, {27, 21, 30, 26}},
      {"medium, left", {3, 8, 130, 21}, kFontMedium, kAlignLeft, {3, 11, 7, 17}},
      {"medium, centred, odd width", {3, 6, 127, 48}, kFontMedium, kAlignCentre, {62, 9, 66, 15}},
      {"other attributes align left", {10, 20, 60, 40}, kFontSmall, 0, {10, 21, 13, 26}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::fw::reset_display(host::fw::Config{});
    text(u"A", c.rect.x1, c.rect.y1, c.rect.x2, c.rect.y2, c.font, c.attribute);
    EXPECT_EQ(bounds_of(kInkBlack), c.ink);
  }
}

TEST_F(Display, TextNeverLeavesItsRectangle) {
  struct Case {
    const char* name;
    std::u16string_view text;
    Box rect;
    Box ink;  // what must be seen: the ink's bounds
  } cases[] = {
      // One line fits: the text is cut at the right edge, mid-glyph.
      {"cut at the right", u"WWWWWWWW", {10, 10, 20, 19}, {10, 11, 20, 16}},
      // The rectangle is lower than a line: the line is cut at the bottom.
      {"cut at the bottom", u"W", {10, 10, 40, 13}, {10, 11, 13, 13}},
      // The rectangle passes the screen's edge: cut there (column 131 holds a
      // W's second column, whose ink lies in rows 174 and 175 and below).
      {"cut at the screen", u"WWWWWWWWWWWWWWW", {100, 170, 300, 300}, {100, 171, 131, 175}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::fw::reset_display(host::fw::Config{});
    text(c.text, c.rect.x1, c.rect.y1, c.rect.x2, c.rect.y2, kFontSmall, kAlignLeft);
    EXPECT_EQ(bounds_of(kInkBlack), c.ink);
  }
}

// Centred text wraps; left-aligned text (the soft keys, the list rows)
// stays on one line and is cut.
TEST_F(Display, CentredTextWrapsWhileWholeLinesFitLeftAlignedTextIsCut) {
  struct Case {
    const char* name;
    std::u16string_view text;
    int attribute;
    int bottom;  // of a rectangle from (0, 0), 30 pixels (6 cells) wide
    int lines;   // bands of 8 rows that hold ink
  } cases[] = {
      {"at the blank", u"AAA BBBB", kAlignCentre, 15, 2},
      {"inside a word", u"AAAAAAAA", kAlignCentre, 15, 2},
      {"no room for a second line", u"AAA BBBB", kAlignCentre, 14, 1},
      {"as many lines as fit", u"AAAAAABBBBBBCCCCCCDDDDDD", kAlignCentre, 23, 3},
      {"left-aligned, however much room", u"AAA BBBB", kAlignLeft, 23, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::fw::reset_display(host::fw::Config{});
    text(c.text, 0, 0, 29, c.bottom, kFontSmall, c.attribute);
    int bands = 0;
    for (int band = 0; band < 4; ++band) {
      bool ink = false;
      for (int y = band * 8; y < band * 8 + 8; ++y)
        for (int x = 0; x < 132; ++x) ink = ink || framebuffer().at(x, y) == kInkBlack;
      bands += ink;
    }
    EXPECT_EQ(bands, c.lines);
    EXPECT_LE(bounds_of(kInkBlack).x2, 29);
  }
  // The blank that ends a line is not drawn: "AAA" alone, centred, sits in
  // the middle of its 30 pixels (pen at 7, ink 7 to 20).
  host::fw::reset_display(host::fw::Config{});
  text(u"AAA BBBB", 0, 0, 29, 15, kFontSmall, kAlignCentre);
  Box first{132, 176, -1, -1};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 132; ++x)
      if (framebuffer().at(x, y) == kInkBlack)
        first = {std::min(first.x1, x), 0, std::max(first.x2, x), 0};
  EXPECT_EQ(first.x1, 7);
  EXPECT_EQ(first.x2, 20);
}

TEST_F(Display, TextBackgroundIsTransparentOnlyAtIndex23) {
  fw_draw_box(0, 0, 131, 175, 0, 0, 0, fw_colour(kRed), fw_colour(kRed));
  text(u"A", 10, 10, 40, 30, kFontSmall, kAlignLeft, kWhite, kTransparent);
  EXPECT_EQ(count_of(kInkRed) + count_of(kInkWhite), 132 * 176);
  EXPECT_EQ(bounds_of(kInkWhite), (Box{10, 11, 13, 16}));

  text(u"A", 10, 10, 40, 30, kFontSmall, kAlignLeft, kBlack, kWhite);
  EXPECT_EQ(bounds_of(kInkWhite), (Box{10, 10, 40, 30}));
  EXPECT_EQ(bounds_of(kInkBlack), (Box{10, 11, 13, 16}));
}

// A character no face has shows the default glyph, a dotted box; the
// scripts the player may meet in file names must not, and no two of their
// letters may look alike (Japanese, Chinese, Korean and Thai come from
// Unifont).
TEST_F(Display, EveryScriptOfFileNamesHasGlyphsOfItsOwn) {
  text(u"\uE000", 0, 0, 131, 20, kFontMedium, kAlignLeft);
  const std::vector<uint32_t> missing = framebuffer().pixels;
  std::vector<std::vector<uint32_t>> seen;
  for (std::u16string_view letter : {u"\u00E9", u"\u03A9", u"\u0416", u"\u00DF", u"\u6771",
                                     u"\u4EAC", u"\uD55C", u"\u3042", u"\u0E01"}) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << int{letter[0]});
    host::fw::reset_display(host::fw::Config{});
    text(letter, 0, 0, 131, 20, kFontMedium, kAlignLeft);
    EXPECT_NE(framebuffer().pixels, missing);
    EXPECT_GT(count_of(kInkBlack), 0);
    for (const auto& other : seen) EXPECT_NE(framebuffer().pixels, other);
    seen.push_back(framebuffer().pixels);
  }
}

// A line holding a Unifont glyph is 14 rows, the face's 12-row cell
// centred in it and Unifont's 16-row cell one row over each edge. In a list
// row's rectangle (3, 8)-(130, 21): U+6771, 16 columns wide with ink in
// columns 0-14 and in each of its 16 rows, loses its top and bottom rows to
// the rectangle; the 'A' after it (ink in columns 0-4, rows 3-9 of its cell)
// starts 16 columns on and sits one row lower than alone.
TEST_F(Display, UnifontGlyphsShareTheLineWithTheFacesOwn) {
  text(u"\u6771A", 3, 8, 130, 21, kFontMedium, kAlignLeft);
  EXPECT_EQ(bounds_of(kInkBlack, 0, 18), (Box{3, 8, 17, 21}));
  EXPECT_EQ(bounds_of(kInkBlack, 19), (Box{19, 12, 23, 18}));
}

TEST_F(Display, RecordKeepsEachCallWithPaletteIndexes) {
  host::fw::record_draw_calls(true);
  fw_draw_box(1, 2, 3, 4, 0, 0, 0, fw_colour(kBlue), fw_colour(kWhite));
  text(u"50% \u00E9", 0, 60, 130, 130, kFontSmall, kAlignCentre, kRed, kTransparent);
  fw_draw_box(0, 0, 1, 1, 0, 0, 0, 0x123456, 0);
  const std::vector<DrawCall> expected = {
      {DrawCall::Kind::box, 1, 2, 3, 4, 0, 0, kBlue, kWhite, ""},
      {DrawCall::Kind::text, 0, 60, 130, 130, 1, 2, kRed, kTransparent, "50% \xC3\xA9"},
      {DrawCall::Kind::box, 0, 0, 1, 1, 0, 0, -1, kBlack, ""},
  };
  EXPECT_EQ(host::fw::draw_calls(), expected);
  host::fw::reset_display(host::fw::Config{});
  fw_draw_box(1, 2, 3, 4, 0, 0, 0, 0, 0);
  EXPECT_TRUE(host::fw::draw_calls().empty()) << "a fresh display keeps no record";
}

TEST_F(Display, TraceShowsTheIndexAndTheColourValue) {
  std::vector<std::string> lines;
  host::fw::set_now_us(0);
  host::fw::set_trace_sink([&](std::string_view line) { lines.emplace_back(line); });
  const uint32_t black = fw_colour(kBlack);
  const uint32_t white = fw_colour(kWhite);
  fw_draw_box(2, 7, 127, 21, 0, 0, 0, black, white);
  host::fw::set_trace_sink({});
  const std::vector<std::string> expected = {
      "0 0x12E colour 0 = 0",
      "0 0x12E colour 20 = 16777215",
      "0 0x150 draw_box 2 7 127 21 0 0 0 0 16777215",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(Display, ScreenshotIsThePngOfTheScreenAtItsTrueSize) {
  host::fw::Config config;
  config.screen_w = 40;
  config.screen_h = 30;
  host::fw::reset_display(config);
  fw_draw_box(5, 5, 20, 25, 0, 0, 0, fw_colour(kBlue), fw_colour(kRed));
  text(u"Hi", 0, 0, 39, 29, kFontSmall, kAlignLeft);
  // A folder of this run's own: concurrent runs never meet each other's
  // files, and the names below that must not exist do not.
  const host::fw::test::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto path = folder.path() / "display_shot.png";
  ASSERT_TRUE(host::fw::save_png(path));
  const auto loaded = host::fw::load_png(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->width, 40);
  EXPECT_EQ(loaded->height, 30);
  EXPECT_EQ(*loaded, host::fw::snapshot());

  EXPECT_FALSE(host::fw::save_png(folder.path() / "no-such-dir" / "shot.png"));
  EXPECT_FALSE(host::fw::load_png(folder.path() / "no-such.png"));
}

}  // namespace
