// Key dispatch in the running program: which part each key event reaches
// (an open menu, a running rip, the rip dialog, the player view), what the
// player view's keys do, and the repaint that follows a handled key.
#include "ui/key_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/keys.h"
#include "host/firmware/kernel.h"
#include "playback/output.h"
#include "rip/rip.h"
#include "shell/state.h"
#include "tests/support/harness.h"
#include "ui/main_menu.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTrack = "0:\\Music\\a.mp3";

std::string Arguments(const std::string& line) {
  return std::string(ParseTraceLine(line).arguments);
}

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path music = h_.Drive(0) / "Music";
    fs::create_directories(music);
    fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3", music / "a.mp3");
    h_.Start(kTrack);
    ASSERT_EQ(Playing, 1);
    h_.ClearTrace();
  }
  void TearDown() override {
    RipBusy = 0;
    Ripping = 0;
    RipLen = 0;
    h_.Close();
  }

  // A key event of any kind, and what it sets off; the trace starts afresh.
  void Send(int32_t code, int16_t kind = kKeyPress) {
    h_.ClearTrace();
    host::fw::press(code, kind);
    host::fw::run_idle();
  }
  size_t Repaints() const { return h_.Lines("repaint").size(); }
  std::vector<std::string> VolumeCalls() const {
    std::vector<std::string> out;
    for (const std::string& line : h_.Lines("volume")) out.push_back(Arguments(line));
    return out;
  }
  // Playlist entries t0.mp3, t1.mp3, ... in slots 0 to count - 1.
  static void SetEntries(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string path = "0:\\Music\\t" + std::to_string(i) + ".mp3";
      path.copy(files + static_cast<size_t>(i) * kPathSize, path.size());
      files[static_cast<size_t>(i) * kPathSize + path.size()] = 0;
    }
    numfiles = static_cast<uint8_t>(count);
  }

  Harness h_;
};

TEST_F(Keys, OnlyTheTwoKeyEventKindsAreActedOn) {
  struct Case {
    int16_t kind;
    bool acted;
  } cases[] = {
      {kKeyPress, true}, {kKeyRepeat, true}, {0x194, false},
      {0, false},        {-1, false},        {0x7FFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Paused = 0;
    Send(kKeySelect, c.kind);
    EXPECT_EQ(Paused, c.acted ? 1 : 0);
    EXPECT_EQ(Repaints(), c.acted ? 1u : 0u);
    if (c.acted) continue;
    // Not even the exit key or the menu key is seen.
    Send(kKeyExit, c.kind);
    Send(kKeySoftRight, c.kind);
    EXPECT_TRUE(host::fw::screen_open());
    EXPECT_EQ(Playing, 1);
    EXPECT_EQ(MenuActive, 0);
    EXPECT_EQ(Repaints(), 0u);
  }
}

TEST_F(Keys, PlayerViewKeys) {
  struct Case {
    const char* name;
    int32_t code;
    uint8_t volume;
    uint8_t volume_after;
    std::vector<std::string> volume_calls;
    int8_t paused_after, playing_after;
    uint8_t menu_after;
  } cases[] = {
      {"up", kKeyUp, 2, 3, {"3"}, 0, 1, 0},
      {"up at the top", kKeyUp, 4, 4, {}, 0, 1, 0},
      {"up above the top", kKeyUp, 7, 7, {}, 0, 1, 0},
      {"down", kKeyDown, 4, 3, {"3"}, 0, 1, 0},
      {"down at the bottom", kKeyDown, 0, 0, {}, 0, 1, 0},
      {"down above the top", kKeyDown, 7, 6, {"6"}, 0, 1, 0},
      {"select pauses", kKeySelect, 2, 2, {}, 1, 1, 0},
      {"left soft key stops", kKeySoftLeft, 2, 2, {}, 0, 0, 0},
      {"right soft key opens the menu", kKeySoftRight, 2, 2, {}, 0, 1, 1},
      {"only the low byte counts", 0x100 + kKeyUp, 2, 3, {"3"}, 0, 1, 0},
      {"a key not in the table", 5, 2, 2, {}, 0, 1, 0},
      {"left without a playlist", kKeyLeft, 2, 2, {}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Volume = c.volume;
    Paused = 0;
    Playing = 1;
    MenuActive = 0;
    Send(c.code);
    EXPECT_EQ(Volume, c.volume_after);
    EXPECT_EQ(VolumeCalls(), c.volume_calls);
    EXPECT_EQ(Paused, c.paused_after);
    EXPECT_EQ(Playing, c.playing_after);
    EXPECT_EQ(MenuActive, c.menu_after);
    EXPECT_EQ(Repaints(), 1u) << "every handled key repaints";
    EXPECT_TRUE(host::fw::screen_open());
  }
  // The menu key's view: the main menu with its cursor on the first item.
  Volume = 2;
  MenuActive = 0;
  Send(kKeySoftRight);
  EXPECT_EQ(MenuOnKeySub, MainMenuOnKey);
  EXPECT_EQ(Selected, 0);
}

// Called directly too: 1 (close the screen) only for the exit key.
TEST_F(Keys, ControlKeysAsksToCloseOnlyOnExit) {
  for (int32_t code : {0, kKeySoftRight, kKeySelect, kKeyUp, kKeyDown, kKeyLeft, kKeyRight, 255}) {
    EXPECT_EQ(ControlKeys(code), 0) << code;
  }
  EXPECT_EQ(Playing, 1);
  EXPECT_EQ(ControlKeys(kKeyExit), 1);
  EXPECT_EQ(Playing, 0);
}

TEST_F(Keys, SelectTwiceLeavesPauseAsItWas) {
  for (int before : {0, 1}) {
    Paused = static_cast<int8_t>(before);
    Send(kKeySelect);
    EXPECT_EQ(Paused, 1 - before);
    Send(kKeySelect);
    EXPECT_EQ(Paused, before);
  }
}

TEST_F(Keys, ExitKeyClosesOnlyThePlayerView) {
  // In a menu, the rip dialog and a running rip the exit key is no close.
  Send(kKeySoftRight);
  ASSERT_EQ(MenuActive, 1);
  Send(kKeyExit);
  EXPECT_EQ(MenuActive, 0);
  RipLen = 30;
  Send(kKeyExit);
  EXPECT_EQ(RipLen.load(), 0);
  Ripping = 10;
  RipLen = 4;
  Send(kKeyExit);
  EXPECT_EQ(RipLen.load(), 4);
  ASSERT_TRUE(host::fw::screen_open());
  EXPECT_EQ(Playing, 1);
  Ripping = 0;
  RipLen = 0;
  Send(kKeyExit);
  EXPECT_TRUE(host::fw::screen_closed());
  EXPECT_EQ(Playing, 0);
}

TEST_F(Keys, AnOpenMenuTakesEveryKey) {
  struct Case {
    const char* name;
    int32_t code;
    int8_t selected_after;
    uint8_t menu_after;
  } cases[] = {
      {"down moves the cursor", kKeyDown, 1, 1},
      {"up wraps to the last", kKeyUp, 6, 1},
      {"left soft key closes the menu, no stop", kKeySoftLeft, 0, 0},
      {"exit closes the menu", kKeyExit, 0, 0},
      {"left is no skip", kKeyLeft, 0, 1},
      {"select on Playlist, empty, back to the player", kKeySelect, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send(kKeySoftRight);
    ASSERT_EQ(MenuActive, 1);
    Volume = 2;
    Send(c.code);
    EXPECT_EQ(MenuActive, c.menu_after);
    if (c.menu_after != 0) {
      EXPECT_EQ(Selected, c.selected_after);
    }
    EXPECT_EQ(Playing, 1);
    EXPECT_EQ(Volume, 2);
    EXPECT_TRUE(VolumeCalls().empty());
    EXPECT_EQ(Repaints(), 1u);
    EXPECT_TRUE(host::fw::screen_open());
    MenuActive = 0;
  }
}

TEST_F(Keys, TheRipDialogTakesItsKeys) {
  struct Case {
    const char* name;
    int32_t code;
    int8_t rip_len_after;
  } cases[] = {
      {"left shortens", kKeyLeft, 29},
      {"right lengthens", kKeyRight, 31},
      {"left soft key cancels", kKeySoftLeft, 0},
      {"exit cancels", kKeyExit, 0},
      {"up is no volume", kKeyUp, 30},
      {"select is no pause", kKeySelect, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RipLen = 30;
    Send(c.code);
    EXPECT_EQ(RipLen.load(), c.rip_len_after);
    EXPECT_EQ(Ripping.load(), 0);
    EXPECT_EQ(Volume, 2);
    EXPECT_EQ(Paused, 0);
    EXPECT_EQ(Playing, 1);
    EXPECT_EQ(Repaints(), 1u);
    EXPECT_TRUE(host::fw::screen_open());
  }
}

TEST_F(Keys, ARunningRipTakesOnlyTheStopKey) {
  struct Case {
    const char* name;
    int32_t code;
    int8_t ripping_after, rip_len_after;
  } cases[] = {
      {"right soft key stops", kKeySoftRight, 6, 0},
      {"left soft key", kKeySoftLeft, 10, 4},
      {"exit", kKeyExit, 10, 4},
      {"select", kKeySelect, 10, 4},
      {"up", kKeyUp, 10, 4},
      {"the stop key's low byte in a wider code", 0x100 + kKeySoftRight, 10, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ripping = 10;
    RipLen = 4;
    Send(c.code);
    EXPECT_EQ(Ripping.load(), c.ripping_after);
    EXPECT_EQ(RipLen.load(), c.rip_len_after);
    EXPECT_EQ(Repaints(), 0u) << "the rip asks for its own";
    EXPECT_EQ(MenuActive, 0);
    EXPECT_EQ(Paused, 0);
    EXPECT_EQ(Volume, 2);
    EXPECT_TRUE(host::fw::screen_open());
  }
}

TEST_F(Keys, SkipKeysMoveThroughThePlaylist) {
  struct Case {
    const char* name;
    int32_t code;
    int8_t from_playlist;
    int entries, current, current_after;  // current_after -1: nothing changes
  } cases[] = {
      {"next on the last wraps", kKeyRight, 1, 5, 4, 0},
      {"previous on the first wraps", kKeyLeft, 1, 5, 0, 4},
      {"previous after deletions goes to the last", kKeyLeft, 1, 3, 5, 2},
      {"next on the start track", kKeyRight, 0, 5, 1, -1},
      {"previous with every entry deleted", kKeyLeft, 1, 0, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Past the list the slots are empty, as deletions leave them.
    std::fill_n(files, 6 * kPathSize, 0);
    SetEntries(c.entries);
    fromplaylist = c.from_playlist;
    currentfile = static_cast<int16_t>(c.current);
    newfile = 0;
    std::string(kTrack).copy(filename, kPathSize);
    filename[std::string(kTrack).size()] = 0;
    Send(c.code);
    const std::string expected =
        c.current_after < 0 ? kTrack : "0:\\Music\\t" + std::to_string(c.current_after) + ".mp3";
    EXPECT_EQ(currentfile, c.current_after < 0 ? c.current : c.current_after);
    EXPECT_EQ(filename, expected);
    EXPECT_EQ(newfile, c.current_after < 0 ? 0 : 1);
    EXPECT_EQ(Repaints(), 1u);
  }
}

// The old track's source is released before the track opens again, whether
// or not a tick has acted on the stop yet; Close reports any block left.
TEST_F(Keys, PlayKeyReleasesTheOldTrackFirst) {
  struct Case {
    const char* name;
    int64_t wait_ms;    // between stop and play
    int closes_before;  // closes of the old track before the new one opens
  } cases[] = {{"before the stop's tick", 0, 1}, {"after the stop's tick", 200, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send(kKeySoftLeft);
    ASSERT_EQ(Playing, 0);
    h_.Advance(c.wait_ms);
    const std::string old_close = "close " + std::to_string(mp3handle) + " ";
    Send(kKeySoftLeft);
    EXPECT_EQ(Playing, 1);
    int closes = 0;
    bool opened = false;
    for (const std::string& line : h_.Lines()) {
      const std::string_view name = TraceName(line);
      if (name == "open") opened = true;
      if (name == "close" && !opened) closes += line.find(old_close) != std::string::npos ? 1 : 0;
    }
    EXPECT_TRUE(opened);
    EXPECT_EQ(closes, c.closes_before);
    h_.Advance(200);
    EXPECT_EQ(Playing, 1);
  }
}

// After an early stop the rip is still at work with both counters at 0, so
// the player view has the keys again; the track stays the rip's.
TEST_F(Keys, NothingTouchesTheTrackWhileTheRipOwnsIt) {
  Send(kKeySoftLeft);
  h_.Advance(200);
  ASSERT_EQ(TickPending, 0);
  SetEntries(3);
  fromplaylist = 1;
  currentfile = 1;
  RipBusy = 1;
  for (int32_t code : {kKeySoftLeft, kKeyLeft, kKeyRight}) {
    SCOPED_TRACE(code);
    Send(code);
    EXPECT_EQ(Playing, 0);
    EXPECT_TRUE(h_.Lines("open").empty());
    EXPECT_EQ(currentfile, 1);
    EXPECT_STREQ(filename, kTrack);
    EXPECT_EQ(newfile, 0);
  }
}

}  // namespace
}  // namespace plinkor::test
