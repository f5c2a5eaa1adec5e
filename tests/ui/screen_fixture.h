// What the screen tests share: a freshly booted firmware with the player's
// variables at their load values, the buffers the paint reads, the record
// of draw calls, and screenshots compared with the golden ones.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "firmware/memory.h"
#include "host/firmware/display.h"
#include "host/firmware/firmware.h"
#include "shell/state.h"
#include "tests/support/player_state.h"
#include "ui/menu.h"

namespace host::fw {
inline void PrintTo(const DrawCall& call, std::ostream* out) {
  *out << (call.kind == DrawCall::Kind::box ? "box" : "text \"" + call.text + "\"") << " ("
       << call.x1 << ", " << call.y1 << ")-(" << call.x2 << ", " << call.y2 << ")";
  if (call.kind == DrawCall::Kind::text)
    *out << " font " << call.font << " attr " << call.attribute;
  *out << " colours " << call.colour << "/" << call.fill;
}
}  // namespace host::fw

namespace plinkor::test {

using host::fw::DrawCall;

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(176); }
  void TearDown() override {
    fw_free(MenuItems);
    fw_free(filename);
    fw_free(showfilename);
  }

  // A fresh firmware with a screen of 132 x `height`, the menu's store and
  // the track's path buffers, and an empty record.
  void Start(int height) {
    host::fw::Config config;
    config.screen_h = height;
    host::fw::boot(config);
    ResetPlayerState();
    MenuInit();
    filename = static_cast<char*>(fw_alloc(kPathSize));
    showfilename = static_cast<char*>(fw_alloc(kShowNameSize));
    filename[0] = 0;
    showfilename[0] = 0;
    host::fw::record_draw_calls(true);
  }

  static std::vector<DrawCall> Calls(DrawCall::Kind kind) {
    std::vector<DrawCall> out;
    for (const DrawCall& call : host::fw::draw_calls())
      if (call.kind == kind) out.push_back(call);
    return out;
  }
  static std::vector<DrawCall> Texts() { return Calls(DrawCall::Kind::text); }
  static std::vector<DrawCall> Boxes() { return Calls(DrawCall::Kind::box); }

  static DrawCall Box(int x1, int y1, int x2, int y2, int outline, int fill) {
    return {DrawCall::Kind::box, x1, y1, x2, y2, 0, 0, outline, fill, {}};
  }
  static DrawCall Text(std::string text, int x1, int y1, int x2, int y2, int font, int attribute,
                       int colour) {
    return {DrawCall::Kind::text, x1, y1, x2, y2, font, attribute, colour, 23, std::move(text)};
  }

  // Compares the screen pixel for pixel with tests/ui/golden/NAME.png. With
  // PLINKOR_UPDATE_GOLDEN set the golden is written instead: look at it
  // before keeping it.
  static void ExpectGolden(const std::string& name) {
    const auto golden = std::filesystem::path(__FILE__).parent_path() / "golden" / (name + ".png");
    if (std::getenv("PLINKOR_UPDATE_GOLDEN")) {
      ASSERT_TRUE(host::fw::save_png(golden)) << golden;
    }
    const auto expected = host::fw::load_png(golden);
    ASSERT_TRUE(expected.has_value()) << "no golden screenshot " << golden;
    const host::fw::Framebuffer actual = host::fw::snapshot();
    if (*expected == actual) return;
    // The process id keeps concurrent runs from writing over each other's.
    const auto saved = std::filesystem::path(::testing::TempDir()) /
                       (name + "-actual-" + std::to_string(::getpid()) + ".png");
    host::fw::save_png(saved);
    ADD_FAILURE() << "the screen differs from " << golden << "; it is saved as " << saved;
  }
};

}  // namespace plinkor::test
