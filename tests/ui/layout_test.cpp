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
      shown_.push_back({view, call});
      painted = true;
    }
    EXPECT_TRUE(painted) << view << " drew no text";
  }

  std::vector<Shown> shown_;
};

TEST_P(Layout, EveryViewsTextsFitTheirRectangles) {
  const int height = GetParam();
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

INSTANTIATE_TEST_SUITE_P(Heights, Layout, ::testing::Values(176, 132),
                         [](const auto& c) { return "H" + std::to_string(c.param); });

}  // namespace
}  // namespace plinkor::test
