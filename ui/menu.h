// The list-menu framework every menu view is built on: one item store, a
// cursor with wrap-around, scrolling and a soft-key bar.
#pragma once

#include <cstdint>

#include "firmware/text.h"
#include "shell/state.h"  // the item store's sizes, kMaxItems and kItemSize

// The soft-key bar along the foot of a screen H rows high: black from row
// H - kBarHeight, its text white in the small font from row H - kBarTextTop.
constexpr int32_t kBarHeight = 24;
constexpr int32_t kBarTextTop = 23;

// Start-up: clears the menu and allocates the item store.
void MenuInit();
// Empties the menu and closes it; every view begins with it.
void ClearMenu();
// Appends an item (a copy of `text`) with its type word.
void AddMenuItem(const char* text, int32_t type);
// Paints the current view (the paint handler calls it while a menu is shown).
void DrawMenu();
// A box from (x1, y1) to (x2, y2), both included, in the palette colours
// `outline` and `fill`.
void DrawBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t outline, int32_t fill);
// `ws` clipped to the rectangle in the palette colour `ink`, on no background.
void DrawText(const WideString* ws, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t font,
              int32_t attribute, int32_t ink);
// Writes `text` on the soft-key bar of a screen `height` rows high.
void DrawSoftKeys(WideString* ws, const char* text, int32_t height);
// Moves the cursor, then hands the key to the view's handler.
int32_t MenuOnKey(int32_t key);
