// The list menu: one store of 128 item texts, a cursor that wraps around,
// and a paint that shows up to (H - 46) / 14 + 1 rows of 14 pixels from the
// top, scrolled so that the cursor stays on the fourth row once the list
// has 8 items or more, then the view's soft-key text on the bottom bar.
#include "ui/menu.h"

#include "firmware/display.h"
#include "firmware/keys.h"
#include "firmware/memory.h"
#include "firmware/text.h"
#include "shell/state.h"

namespace {

constexpr int32_t kRowStep = 14;
// Lists shorter than this never scroll; longer ones keep this many rows
// above the cursor.
constexpr int32_t kScrollFrom = 8;
constexpr int32_t kRowsAboveCursor = 3;
// Rows are drawn while their top is not below H minus this: the soft-key
// bar and one row's height stay free.
constexpr int32_t kRowsEndAbove = 46;

// The first item shown: no clamp at the end of the list, so near its end
// the rows below the last item stay empty.
int32_t FirstVisible() {
  if (NumOfItems < kScrollFrom) return 0;
  const int32_t first = Selected - kRowsAboveCursor;
  return first < 0 ? 0 : first;
}

void DrawRow(WideString* ws, int32_t item, int32_t y) {
  // "%s" puts the stored text in as it stands: a '%' in a file name stays a '%'.
  fw_ws_format(ws, "%s", MenuItems + static_cast<uint32_t>(item) * kItemSize);
  int32_t ink = kBlack;
  if (item == Selected && ShowCursor != 0) {
    DrawBox(2, y + 7, 127, y + 21, kBlack, kBlack);
    ink = kWhite;
  }
  DrawText(ws, 3, y + 8, 130, y + 21, kFontMedium, kAlignLeft, ink);
}

}  // namespace

void ClearMenu() {
  NumOfItems = 0;
  Selected = 0;
  MenuActive = 0;
  ShowCursor = 1;
}

void MenuInit() {
  ClearMenu();
  MenuItems = static_cast<char*>(fw_alloc(kMaxItems * kItemSize));
}

void AddMenuItem(const char* text, int32_t type) {
  // The store and ItemTypes have 128 slots; a further item is dropped
  // rather than written past them.
  if (NumOfItems >= kMaxItems) return;
  fw_format(MenuItems + NumOfItems * kItemSize, "%s", text);
  ItemTypes[NumOfItems] = type;
  ++NumOfItems;
}

void DrawMenu() {
  if (NumOfItems == 0) return;
  WideString* ws = fw_ws_new(256);
  const int32_t height = fw_screen_h();
  int32_t y = 0;
  for (int32_t item = FirstVisible(); item < NumOfItems; ++item) {
    DrawRow(ws, item, y);
    y += kRowStep;
    if (y > height - kRowsEndAbove) break;
  }
  DrawSoftKeys(ws, ButtonsText ? ButtonsText : "", height);
  fw_ws_free(ws);
}

// The colours are looked up one after the other before the drawing call:
// the order in which a compiler evaluates a call's arguments is its own,
// and the firmware would see the look-ups in one order on the handset and
// in another in the host build.
void DrawBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t outline, int32_t fill) {
  const uint32_t line = fw_colour(outline);
  const uint32_t inside = fw_colour(fill);
  fw_draw_box(x1, y1, x2, y2, 0, 0, 0, line, inside);
}

void DrawText(const WideString* ws, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t font,
              int32_t attribute, int32_t ink) {
  const uint32_t colour = fw_colour(ink);
  const uint32_t background = fw_colour(kTransparent);
  fw_draw_text(ws, x1, y1, x2, y2, font, attribute, colour, background);
}

void DrawSoftKeys(WideString* ws, const char* text, int32_t height) {
  fw_ws_format(ws, "%s", text);
  DrawText(ws, 4, height - kBarTextTop, 125, height, kFontSmall, kAlignLeft, kWhite);
}

int32_t MenuOnKey(int32_t key) {
  const int32_t count = NumOfItems;
  if (key == kKeyUp) {
    int32_t cursor = Selected - 1;
    if (cursor < 0) cursor = count > 0 ? count - 1 : 0;
    Selected = static_cast<int8_t>(cursor);
  } else if (key == kKeyDown) {
    int32_t cursor = Selected + 1;
    if (cursor >= count) cursor = 0;
    Selected = static_cast<int8_t>(cursor);
  }
  return MenuOnKeySub ? MenuOnKeySub(key) : 0;
}
