// The list-menu framework every menu view is built on: one item store, a
// cursor with wrap-around, scrolling and a soft-key bar.
#pragma once

#include <cstdint>

constexpr uint32_t kMaxItems = 128;
constexpr uint32_t kItemSize = 256;

// Start-up: clears the menu and allocates the item store.
void MenuInit();
// Empties the menu and closes it; every view begins with it.
void ClearMenu();
// Appends an item (a copy of `text`) with its type word.
void AddMenuItem(const char* text, int32_t type);
// Paints the current view (the paint handler calls it while a menu is shown).
void DrawMenu();
// Moves the cursor, then hands the key to the view's handler.
int32_t MenuOnKey(int32_t key);
