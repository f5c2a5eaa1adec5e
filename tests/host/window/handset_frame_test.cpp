// The frame around the window's screen: where the screen and the keys lie
// for screens of several sizes, and what a composed picture shows.
#include "host/window/handset_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "firmware/display.h"
#include "host/firmware/font.h"

namespace host::window {
namespace {

bool Overlap(const FrameRect& a, const FrameRect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool Inside(const FrameRect& r, const FrameLayout& layout) {
  return r.x >= 0 && r.y >= 0 && r.x + r.w <= layout.width && r.y + r.h <= layout.height;
}

struct Size {
  int w, h;
};

class FrameSizes : public ::testing::TestWithParam<Size> {};

// Every handset key once, each in the frame, apart from the screen and the
// others, its label fitting it; the screen whole at its own size.
TEST_P(FrameSizes, KeysLieApartBelowTheWholeScreen) {
  const FrameLayout layout = frame_layout(GetParam().w, GetParam().h);
  EXPECT_EQ(layout.screen.w, GetParam().w);
  EXPECT_EQ(layout.screen.h, GetParam().h);
  EXPECT_TRUE(Inside(layout.screen, layout));
  std::set<int32_t> codes;
  for (const FrameKey& key : layout.keys) {
    SCOPED_TRACE(key.label);
    codes.insert(key.code);
    EXPECT_TRUE(Inside(key.rect, layout));
    EXPECT_GE(key.rect.y, layout.screen.y + layout.screen.h);
    for (const FrameKey& other : layout.keys) {
      if (&other != &key) {
        EXPECT_FALSE(Overlap(key.rect, other.rect)) << other.label;
      }
    }
    int width = 0;
    for (const char c : std::string(key.label)) {
      width += fw::font(kFontSmall).glyph(static_cast<char32_t>(c)).advance;
    }
    EXPECT_LT(width, key.rect.w);
    EXPECT_LT(fw::font(kFontSmall).line_height(), key.rect.h);
    const int middle_x = key.rect.x + key.rect.w / 2;
    const int middle_y = key.rect.y + key.rect.h / 2;
    ASSERT_NE(key_at(layout, middle_x, middle_y), nullptr);
    EXPECT_EQ(key_at(layout, middle_x, middle_y)->code, key.code);
  }
  EXPECT_EQ(codes, (std::set<int32_t>{kKeySoftLeft, kKeySoftRight, kKeyExit, kKeySelect, kKeyUp,
                                      kKeyDown, kKeyLeft, kKeyRight}));
  EXPECT_EQ(key_at(layout, layout.screen.x + 1, layout.screen.y + 1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Screens, FrameSizes,
                         ::testing::Values(Size{132, 176}, Size{176, 220}, Size{132, 132},
                                           Size{40, 30}, Size{320, 240}),
                         [](const auto& c) {
                           return std::to_string(c.param.w) + "x" + std::to_string(c.param.h);
                         });

// The soft keys sit in the corners below the screen, under the labels of
// its soft-key bar.
TEST(Frame, SoftKeysSitBelowTheScreensCorners) {
  const FrameLayout layout = frame_layout(132, 176);
  const auto key = [&](int32_t code) {
    return *std::ranges::find(layout.keys, code, &FrameKey::code);
  };
  EXPECT_EQ(key(kKeySoftLeft).rect.x, layout.screen.x);
  EXPECT_EQ(key(kKeySoftRight).rect.x + key(kKeySoftRight).rect.w,
            layout.screen.x + layout.screen.w);
  EXPECT_EQ(key(kKeySoftLeft).rect.y, key(kKeySoftRight).rect.y);
}

// Each soft key's drawn key lies under the labels the views give it in the
// soft-key bar, whose text rectangle runs from column 4 to 125: the left
// labels start at its left, the right ones end at its right.
TEST(Frame, SoftKeysLieUnderTheirLabels) {
  const FrameLayout layout = frame_layout(132, 176);
  const auto key = [&](int32_t code) {
    return std::ranges::find(layout.keys, code, &FrameKey::code)->rect;
  };
  const auto width = [](const std::string& word) {
    int w = 0;
    for (const char c : word) w += fw::font(kFontSmall).glyph(static_cast<char32_t>(c)).advance;
    return w;
  };
  const auto under = [&](const FrameRect& key_rect, int first, int last) {
    return key_rect.x <= layout.screen.x + first &&
           layout.screen.x + last < key_rect.x + key_rect.w;
  };
  for (const std::string word : {"Stop", "Play", "Cancel", "0:\\", "Back"}) {
    EXPECT_TRUE(under(key(kKeySoftLeft), 4, 4 + width(word) - 1)) << word;
  }
  for (const std::string word : {"Menu", "Select", "Open", "Add", "Rip", "OK"}) {
    EXPECT_TRUE(under(key(kKeySoftRight), 126 - width(word), 125)) << word;
  }
}

// The picture holds the screen pixel for pixel in its place; a key that is
// down looks other than up, and only inside its rectangle.
TEST(Frame, PictureHoldsTheScreenAndShowsKeysDown) {
  HandsetFrame frame(40, 30);
  const FrameLayout& layout = frame.layout();
  fw::Framebuffer screen{40, 30, std::vector<uint32_t>(40 * 30)};
  for (size_t i = 0; i < screen.pixels.size(); ++i) screen.pixels[i] = static_cast<uint32_t>(i);
  const std::vector<uint32_t> up = frame.compose(screen, {});
  ASSERT_EQ(up.size(), static_cast<size_t>(layout.width * layout.height));
  int wrong = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      wrong +=
          up[static_cast<size_t>((layout.screen.y + y) * layout.width + layout.screen.x + x)] !=
          screen.at(x, y);
  EXPECT_EQ(wrong, 0);

  const int32_t down[] = {kKeySelect};
  const std::vector<uint32_t> pressed = frame.compose(screen, down);
  const FrameRect select = std::ranges::find(layout.keys, kKeySelect, &FrameKey::code)->rect;
  int changed_inside = 0;
  int changed_outside = 0;
  for (int y = 0; y < layout.height; ++y) {
    for (int x = 0; x < layout.width; ++x) {
      const auto at = static_cast<size_t>(y * layout.width + x);
      if (up[at] == pressed[at]) continue;
      (select.contains(x, y) ? changed_inside : changed_outside)++;
    }
  }
  EXPECT_GT(changed_inside, select.w * select.h / 2);
  EXPECT_EQ(changed_outside, 0);
}

}  // namespace
}  // namespace host::window
