// The window's picture: the handset's screen framed in a handset body, with
// the handset's keys drawn below it, each labelled with the keyboard key
// that presses it, so that the window tells how to work the player. It is
// laid out in screen pixels and zoomed whole by the window; screenshots stay
// the screen alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "firmware/keys.h"
#include "host/app/key_map.h"
#include "host/firmware/display.h"

namespace host::window {

using app::HandsetKey;
using app::kHandsetKeys;

struct FrameRect {
  int x = 0, y = 0, w = 0, h = 0;
  constexpr bool contains(int px, int py) const {
    return px >= x && px < x + w && py >= y && py < y + h;
  }
};

struct FrameKey {
  int32_t code = 0;        // the handset key it presses
  std::string_view label;  // the keyboard key that presses it too
  FrameRect rect;
};

struct FrameLayout {
  int width = 0, height = 0;
  FrameRect screen;
  // Each handset key at its place (key_map.h): three rows under the screen,
  // the soft keys in the corners below the soft-key bar with up between
  // them; left, select, right; down and exit.
  std::array<FrameKey, kHandsetKeys.size()> keys;
  FrameRect hint;  // one line: the screenshot key
};

// The frame around a screen of `screen_w` x `screen_h`. The keys take at
// least 120 pixels across, so a narrow screen sits centred above them.
constexpr FrameLayout frame_layout(int screen_w, int screen_h) {
  constexpr int kMargin = 8;
  constexpr int kBelowScreen = 8;
  constexpr int kColumnGap = 6;
  constexpr int kKeyHeight = 15;
  constexpr int kRowGap = 3;
  constexpr int kMinKeysWidth = 120;
  const int inner = std::max(screen_w, kMinKeysWidth);
  const int key_w = (inner - 2 * kColumnGap) / 3;
  const int columns[3] = {kMargin, kMargin + (inner - key_w) / 2, kMargin + inner - key_w};
  const int top = kMargin + screen_h + kBelowScreen;
  FrameLayout layout;
  layout.screen = {kMargin + (inner - screen_w) / 2, kMargin, screen_w, screen_h};
  for (std::size_t i = 0; i < kHandsetKeys.size(); ++i) {
    const HandsetKey& key = kHandsetKeys[i];
    layout.keys[i] = {
        key.code,
        key.label,
        {columns[key.column], top + key.row * (kKeyHeight + kRowGap), key_w, kKeyHeight}};
  }
  const int hint_top = top + 3 * kKeyHeight + 2 * kRowGap + 4;
  layout.hint = {kMargin, hint_top, inner, 8};
  layout.width = inner + 2 * kMargin;
  layout.height = hint_top + 8 + 6;
  return layout;
}

// The key under a point of the frame; null where there is none.
constexpr const FrameKey* key_at(const FrameLayout& layout, int x, int y) {
  for (const FrameKey& key : layout.keys) {
    if (key.rect.contains(x, y)) return &key;
  }
  return nullptr;
}

// The frame drawn once, then the picture composed from it with the screen
// and the keys that are down.
class HandsetFrame {
 public:
  HandsetFrame(int screen_w, int screen_h);
  const FrameLayout& layout() const { return layout_; }
  // The whole picture, 0xRRGGBB row by row, with `screen` in its place and
  // the keys whose codes are in `down` drawn pressed.
  const std::vector<uint32_t>& compose(const fw::Framebuffer& screen,
                                       std::span<const int32_t> down);

 private:
  FrameLayout layout_;
  std::vector<uint32_t> up_;    // every key up
  std::vector<uint32_t> down_;  // every key pressed
  std::vector<uint32_t> picture_;
};

}  // namespace host::window
