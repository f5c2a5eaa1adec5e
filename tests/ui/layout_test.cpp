// Every view's texts fit the rectangles they are drawn in, in the faces the
// display draws them with: the player walked through each view by its keys
// on screens of two heights, each text measured in its font.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/display.h"
#include "firmware/keys.h"
#include "host/firmware/display.h"
#include "host/firmware/font.h"
#include "host/firmware/kernel.h"
#include "shell/state.h"
#include "tests/support/harness.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;
using host::fw::DrawCall;

struct Shown {
  std::string view;
  DrawCall call;
  host::fw::Framebuffer screen;  // as the paint left it
};

// The width of an ASCII text in the face of `font_number`.
int WidthOf(const std::string& text, int font_number) {
  int width = 0;
  for (const char c : text) {
    width += host::fw::font(font_number).glyph(static_cast<char32_t>(c)).advance;
  }
  return width;
}

class Layout : public ::testing::TestWithParam<int> {
 protected:
  // Runs `step` and keeps the texts of the paints it caused under `view`.
  template <typename Step>
  void See(const std::string& view, Step step) {
    host::fw::record_draw_calls(true);
    step();
    bool painted = false;
    for (const DrawCall& call : host::fw::draw_calls()) {
      if (call.kind != DrawCall::Kind::text) continue;
      shown_.push_back({view, call, host::fw::framebuffer()});
      painted = true;
    }
    EXPECT_TRUE(painted) << view << " drew no text";
  }

  // Walks the player through every view on a screen `height` rows high.
  void WalkEveryView(int height) {
    host::fw::Config config;
    config.screen_h = height;
    Harness h(config);
    const fs::path drive = h.Drive(0);
    fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3", drive / "a.mp3");
    fs::create_directories(drive / "Music");
    std::ofstream(drive / "notes.txt") << "x";

    See("player view, playing", [&] { h.Start("0:\\a.mp3"); });
    See("player view, stopped", [&] { h.Press(kKeySoftLeft); });
    See("main menu", [&] { h.Press(kKeySoftRight); });
    See("About", [&] {
      h.Press(kKeyUp);  // from the first item to the last
      h.Press(kKeySelect);
    });
    h.Press(kKeyExit);
    h.Press(kKeySoftRight);
    See("drive list", [&] {
      h.Press(kKeyDown);
      h.Press(kKeySelect);
    });
    See("folder: \"..\"", [&] { h.Press(kKeySelect); });
    // 0:\ lists "..", a.mp3, Music, notes.txt, Zbin.
    See("folder: an MP3 file", [&] { h.Press(kKeyDown); });
    See("folder: a folder", [&] { h.Press(kKeyDown); });
    See("folder: another file", [&] { h.Press(kKeyDown); });
    h.Press(kKeyUp, 2);
    h.Press(kKeySelect);  // adds a.mp3 to the playlist
    h.Press(kKeyExit);    // to the main menu
    See("playlist", [&] { h.Press(kKeySelect); });
    h.Press(kKeyExit);  // to the main menu
    See("rip dialog", [&] {
      h.Press(kKeyDown, 2);
      h.Press(kKeySelect);
      h.Advance(100);
    });
    h.Press(kKeySoftLeft);  // closes the dialog
    // A rip a third of the way through, painted as its thread would have it
    // painted: its pace is the worker thread's, not the emulated clock's.
    See("rip progress", [&] {
      Ripping = 30;
      RipLen = 20;
      fw_repaint();
      host::fw::run_idle();
    });
    Ripping = 0;
    RipLen = 0;
    h.Close();
  }

  std::vector<Shown> shown_;
};

TEST_P(Layout, EveryViewsTextsFitTheirRectangles) {
  const int height = GetParam();
  WalkEveryView(height);
  const int screen_w = 132;
  for (const Shown& s : shown_) {
    const DrawCall& c = s.call;
    SCOPED_TRACE(s.view + ": \"" + c.text + "\"");
    ASSERT_TRUE(std::ranges::all_of(c.text, [](char ch) { return ch > 0; }))
        << "the walk meets only ASCII texts";
    const int width = std::min(c.x2, screen_w - 1) - c.x1 + 1;
    const int rows = std::min(c.y2, height - 1) - c.y1 + 1;
    EXPECT_LE(WidthOf(c.text, c.font), width);
    EXPECT_LE(host::fw::font(c.font).line_height(), rows);
  }
}

// The soft-key texts, a label for each soft key padded apart by blanks: as
// on the handset, the left label starts at the left of the bar and the
// right label ends at its right, under the right soft key, whatever the
// face's widths; each drawn whole.
TEST_P(Layout, SoftKeyLabelsStandAtTheEndsOfTheBar) {
  const int height = GetParam();
  WalkEveryView(height);
  const auto soft_keys = [&](const Shown& s) {
    return s.call.font == kFontSmall && s.call.attribute == kAlignLeft && s.call.y1 == height - 23;
  };
  int padded = 0;
  for (auto it = shown_.begin(); it != shown_.end(); ++it) {
    const Shown& s = *it;
    const DrawCall& c = s.call;
    const auto gap = c.text.find("  ");
    if (!soft_keys(s)) continue;
    // The screen as the view's last paint left it shows its last soft keys.
    if (std::any_of(it + 1, shown_.end(),
                    [&](const Shown& later) { return later.view == s.view && soft_keys(later); })) {
      continue;
    }
    SCOPED_TRACE(s.view + ": \"" + c.text + "\"");
    // The ink of the text's colour in the bar, column by column.
    const uint32_t ink = host::fw::palette_colour(c.colour);
    std::vector<int> columns;
    for (int x = c.x1; x <= c.x2; ++x) {
      for (int y = c.y1; y < height; ++y) {
        if (s.screen.at(x, y) == ink) {
          columns.push_back(x);
          break;
        }
      }
    }
    ASSERT_FALSE(columns.empty());
    const std::string left = c.text.substr(0, c.text.find(' '));
    const std::string right = c.text.substr(c.text.find_last_of(' ') + 1);
    const int advance = WidthOf("M", kFontSmall);
    if (!left.empty()) {
      EXPECT_LT(columns.front() - c.x1, advance) << "the left label starts at the bar's left";
    }
    if (gap == std::string::npos) continue;  // one label alone ("Back")
    ++padded;
    EXPECT_GT(columns.back(), c.x2 - advance) << "the right label ends at the bar's right";
    // Drawn whole: its ink spans its width, less the blank columns of its
    // first and last glyphs.
    const auto first_of_right =
        std::ranges::find_if(columns, [&](int x) { return x > c.x2 - WidthOf(right, kFontSmall); });
    ASSERT_NE(first_of_right, columns.end());
    EXPECT_GT(columns.back() - *first_of_right + 1, WidthOf(right, kFontSmall) - advance);
  }
  // Player (twice), main menu, About, drive list, folder (three), rip dialog.
  EXPECT_GE(padded, 9);
}

INSTANTIATE_TEST_SUITE_P(Heights, Layout, ::testing::Values(176, 132),
                         [](const auto& c) { return "H" + std::to_string(c.param); });

}  // namespace
}  // namespace plinkor::test
