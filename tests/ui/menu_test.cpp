// The list menu: the item store, the cursor's wrap-around, which rows a
// paint shows and how, read from the display's record of draw calls.
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/display.h"
#include "firmware/keys.h"
#include "host/firmware/memory.h"
#include "shell/state.h"
#include "tests/ui/screen_fixture.h"
#include "ui/player_screen.h"

namespace plinkor::test {
namespace {

// Fills the menu's global variables directly, paints with DrawMenu or sends a key to MenuOnKey,
// then compares what was drawn or changed. The base fixture boots a fresh firmware with a 176-row
// screen and an empty draw record before each test. Rows strips the soft-key text from the record,
// which works because the paint draws that text last. Key tests install ViewHandler, which notes
// what the view was given.
constexpr const char* kButtons = "Select         Back";

int32_t last_key = -1;
int32_t cursor_seen = -1;
// Copies Selected at the moment of the call, so a test can tell whether the cursor had already
// moved. The 7 is a marker that lets MenuOnKey's result be traced to this handler.
int32_t ViewHandler(int32_t key) {
  last_key = key;
  cursor_seen = Selected;
  return 7;
}

class Menu : public ScreenTest {
 protected:
  // A view as the views build one: "Item 0" .. "Item N-1", cursor on `cursor`.
  static void Show(int items, int cursor) {
    ClearMenu();
    MenuOnKeySub = ViewHandler;
    for (int i = 0; i < items; ++i) AddMenuItem(("Item " + std::to_string(i)).c_str(), 0);
    ButtonsText = kButtons;
    // ClearMenu sets the cursor and MenuActive to 0, so both are set after it.
    Selected = static_cast<int8_t>(cursor);
    MenuActive = 1;
  }
  // The item rows of the last paint: every text but the soft-key text.
  static std::vector<DrawCall> Rows() {
    std::vector<DrawCall> rows = Texts();
    EXPECT_FALSE(rows.empty());
    if (!rows.empty()) rows.pop_back();
    return rows;
  }
};

// Seven items stay unscrolled even with the cursor on 6. From eight items on, the first row is
// item cursor - 3 once the cursor passes 3: 20 items with cursor 12 start at item 9, and 10 of the
// 11 left are drawn.
TEST_F(Menu, ScrollsSoTheCursorStaysOnTheFourthRow) {
  struct Case {
    int items, cursor;
    int first;  // item on the first row
    int rows;   // rows drawn on a 176-pixel screen (at most 10)
  } cases[] = {
      {7, 0, 0, 7},   {7, 6, 0, 7},   {8, 3, 0, 8},    {8, 4, 1, 7},    {20, 0, 0, 10},
      {20, 3, 0, 10}, {20, 4, 1, 10}, {20, 12, 9, 10}, {20, 19, 16, 4}, {128, 127, 124, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.items << " items, cursor " << c.cursor);
    Show(c.items, c.cursor);
    host::fw::record_draw_calls(true);
    DrawMenu();
    const std::vector<DrawCall> rows = Rows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.rows));
    for (int row = 0; row < c.rows; ++row) {
      EXPECT_EQ(rows[static_cast<size_t>(row)].text, "Item " + std::to_string(c.first + row));
      EXPECT_EQ(rows[static_cast<size_t>(row)].y1, 8 + 14 * row);
    }
    // The highlight sits behind the cursor's row, which is drawn in white.
    const int cursor_row = c.cursor - c.first;
    // The box starts one pixel above the row's text: cursor 12 with first item 9 is row 3, so the
    // box spans 49 to 63 and the text starts at 50.
    EXPECT_EQ(Boxes(), std::vector{Box(2, 7 + 14 * cursor_row, 127, 21 + 14 * cursor_row, 0, 0)});
    EXPECT_EQ(rows[static_cast<size_t>(cursor_row)].colour, kWhite);
  }
}

// What counts is the row's offset of 14 pixels each, not the text's top, which is 8 more: row 1
// needs 14 <= height - 46, so 59 gives one row and 60 gives two. The first row is drawn even at 30
// and 45.
TEST_F(Menu, DrawsRowsWhileTheirTopIsNotBelowHeightMinus46) {
  struct Case {
    int height;
    int rows;
  } cases[] = {{30, 1}, {45, 1}, {46, 1}, {59, 1}, {60, 2}, {132, 7}, {176, 10}, {200, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "height " << c.height);
    Start(c.height);
    Show(20, 0);
    DrawMenu();
    EXPECT_EQ(Rows().size(), static_cast<size_t>(c.rows));
    EXPECT_EQ(Texts().back(),
              Text(kButtons, 4, c.height - 23, 125, c.height, kFontSmall, kAlignLeft, kWhite));
  }
}

// Compares the whole record in order, since a highlight box drawn after its row's text would cover
// it.
TEST_F(Menu, PaintsEachRowInItsRectangleWithTheCursorInverted) {
  Show(3, 1);
  DrawMenu();
  const std::vector<DrawCall> expected = {
      Text("Item 0", 3, 8, 130, 21, kFontMedium, kAlignLeft, kBlack),
      Box(2, 21, 127, 35, kBlack, kBlack),
      Text("Item 1", 3, 22, 130, 35, kFontMedium, kAlignLeft, kWhite),
      Text("Item 2", 3, 36, 130, 49, kFontMedium, kAlignLeft, kBlack),
      Text(kButtons, 4, 153, 125, 176, kFontSmall, kAlignLeft, kWhite),
  };
  EXPECT_EQ(host::fw::draw_calls(), expected);
}

TEST_F(Menu, ViewWithoutCursorHasNoHighlight) {
  Show(3, 1);
  // Show calls ClearMenu, which turns ShowCursor back on, so it is cleared afterwards.
  ShowCursor = 0;
  DrawMenu();
  EXPECT_TRUE(Boxes().empty());
  for (const DrawCall& row : Rows()) EXPECT_EQ(row.colour, kBlack) << row.text;
  // The keys still move the cursor.
  MenuOnKey(kKeyDown);
  EXPECT_EQ(Selected, 2);
}

TEST_F(Menu, EmptyMenuDrawsNothing) {
  Show(0, 0);
  const auto held = host::fw::held_blocks().size();
  DrawMenu();
  EXPECT_TRUE(host::fw::draw_calls().empty());
  EXPECT_EQ(host::fw::held_blocks().size(), held);
}

// A name used as a format string would come out with its percent signs changed, and "%d" would
// read an argument that was not passed.
TEST_F(Menu, ItemTextsAreDrawnLiterally) {
  ClearMenu();
  for (const char* name : {"50%.mp3", "100%d%s%%.mp3", "%", "caf\xC3\xA9 \xCE\xA9.mp3"})
    AddMenuItem(name, 1);
  ButtonsText = "Add 100%         Back";
  MenuActive = 1;
  DrawMenu();
  const std::vector<DrawCall> texts = Texts();
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0].text, "50%.mp3");
  EXPECT_EQ(texts[1].text, "100%d%s%%.mp3");
  EXPECT_EQ(texts[2].text, "%");
  EXPECT_EQ(texts[3].text, "caf\xC3\xA9 \xCE\xA9.mp3");
  EXPECT_EQ(texts[4].text, "Add 100%         Back");
}

TEST_F(Menu, CursorWrapsAroundBeforeTheViewSeesTheKey) {
  struct Case {
    int items, cursor, key;
    int after;
  } cases[] = {
      {1, 0, kKeyUp, 0},       {1, 0, kKeyDown, 0},   {5, 0, kKeyUp, 4},
      {5, 4, kKeyDown, 0},     {5, 2, kKeyUp, 1},     {5, 2, kKeyDown, 3},
      {128, 127, kKeyDown, 0}, {128, 0, kKeyUp, 127}, {128, 126, kKeyDown, 127},
      {5, 2, kKeySelect, 2},   {5, 2, kKeyLeft, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.items << " items, cursor " << c.cursor << ", key " << c.key);
    Show(c.items, c.cursor);
    // Values left from the case before could pass the checks below if the handler were not called.
    last_key = cursor_seen = -1;
    EXPECT_EQ(MenuOnKey(c.key), 7) << "the view's result is the menu's";
    EXPECT_EQ(Selected, c.after);
    EXPECT_EQ(last_key, c.key);
    EXPECT_EQ(cursor_seen, c.after);
  }
}

TEST_F(Menu, StoreKeepsCopiesInOrderAndStopsAt128) {
  ClearMenu();
  char text[] = "first";
  AddMenuItem(text, 1);
  text[0] = 'F';
  AddMenuItem("second", -2);
  EXPECT_EQ(NumOfItems, 2);
  EXPECT_STREQ(MenuItems, "first");
  EXPECT_STREQ(MenuItems + kItemSize, "second");
  EXPECT_EQ(ItemTypes[0], 1);
  EXPECT_EQ(ItemTypes[1], -2);

  for (int i = 2; i < 128; ++i) AddMenuItem("x", i);
  EXPECT_EQ(NumOfItems, 128);
  // The store is full, so a further item is dropped: neither the count nor the last slot changes.
  AddMenuItem("one too many", 999);
  EXPECT_EQ(NumOfItems, 128);
  EXPECT_EQ(ItemTypes[127], 127);
  EXPECT_STREQ(MenuItems + 127 * kItemSize, "x");
}

TEST_F(Menu, ClearMenuResetsTheCursorAndKeepsTheRest) {
  Show(4, 3);
  ShowCursor = 0;
  ClearMenu();
  EXPECT_EQ(NumOfItems, 0);
  EXPECT_EQ(Selected, 0);
  EXPECT_EQ(MenuActive, 0);
  EXPECT_EQ(ShowCursor, 1);
  EXPECT_EQ(MenuOnKeySub, &ViewHandler);
  EXPECT_EQ(ButtonsText, kButtons);
  // The item bytes stay in their slots, so NumOfItems alone tells which of them count.
  EXPECT_STREQ(MenuItems + 3 * kItemSize, "Item 3");
}

TEST_F(Menu, LooksAsItShould) {
  ClearMenu();
  for (const char* name :
       {"..", "01 Intro.mp3", "02 A Title Longer Than The Row Is.mp3",
        "03 \xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F.mp3",
        "04 \xCE\x9C\xCE\xAC\xCF\x81\xCF\x84\xCE\xB9\xCE\xBF\xCF\x82.mp3", "05 50%.mp3",
        "06 Caf\xE9.mp3", "07.mp3", "08.mp3", "09.mp3", "10.mp3", "11.mp3"})
    AddMenuItem(name, 1);
  ButtonsText = "Add         Back";
  // With 12 items and the cursor on 4 the list starts at item 1, so ".." is scrolled off and the
  // ten rows end with "10.mp3".
  Selected = 4;
  MenuActive = 1;
  OnRedraw(nullptr);
  ExpectGolden("menu");
}

}  // namespace
}  // namespace plinkor::test
