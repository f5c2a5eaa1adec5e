// The handset's keys, one row each: everything the host knows of a key is
// here, so that a new key is one row (and its code in firmware/keys.h).
// Key scripts take a key by its name, --help lists the rows, the window
// presses it for the keyboard keys named and draws it in the frame at its
// place, labelled with the keyboard key that presses it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "firmware/keys.h"

namespace host::app {

struct HandsetKey {
  int32_t code;            // the code the player gets (firmware/keys.h)
  std::string_view name;   // in key scripts and --help
  std::string_view label;  // the keyboard key that presses it, drawn on its key
  // The keyboard keys that press it, by SDL's names for them (so that no
  // part but the window needs SDL); an empty name is none.
  std::array<std::string_view, 2> keyboard;
  // Its drawn key in the frame: three columns and three rows under the
  // screen, the soft keys in the corners below the soft-key bar.
  int column, row;
};

inline constexpr std::array<HandsetKey, 8> kHandsetKeys = {{
    {kKeySoftLeft, "soft-left", "F1", {"F1", ""}, 0, 0},
    {kKeySoftRight, "soft-right", "F2", {"F2", ""}, 2, 0},
    {kKeyExit, "exit", "Esc", {"Escape", ""}, 2, 2},
    {kKeySelect, "select", "Enter", {"Return", "Keypad Enter"}, 1, 1},
    {kKeyUp, "up", "Up", {"Up", ""}, 1, 0},
    {kKeyDown, "down", "Down", {"Down", ""}, 1, 2},
    {kKeyLeft, "left", "Left", {"Left", ""}, 0, 1},
    {kKeyRight, "right", "Right", {"Right", ""}, 2, 1},
}};

// The keyboard key that saves a screenshot in a window, the host's own and
// no handset key: its label and SDL's name for it.
inline constexpr std::string_view kScreenshotKey = "F12";

// The row of the key named `name`; null for none.
constexpr const HandsetKey* key_named(std::string_view name) {
  const auto* found = std::ranges::find(kHandsetKeys, name, &HandsetKey::name);
  return found == kHandsetKeys.end() ? nullptr : found;
}

}  // namespace host::app
