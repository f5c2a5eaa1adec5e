// The screen's paint: which view it draws and how, read from the display's
// record of draw calls, a few screenshots against golden ones, and the
// track's display name.
#include "ui/player_screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/display.h"
#include "shell/show_name.h"
#include "shell/state.h"
#include "tests/support/harness.h"
#include "tests/ui/screen_fixture.h"
#include "ui/menu.h"

namespace plinkor::test {
namespace {

// Sets the player's global variables, repaints through OnRedraw and checks the recorded draw
// calls. Paint restarts the record, so what is read back belongs to one repaint, and TextIn finds
// a text in it by its exact rectangle. The state picks the view: an open menu goes first, then rip
// progress while Ripping is above zero, then the rip dialog for a nonzero RipLen, otherwise the
// player view. Three tests compare screenshots, and the last test plays a track through Harness
// instead of setting variables.
class PlayerScreen : public ScreenTest {
 protected:
  static void Paint() {
    host::fw::record_draw_calls(true);
    OnRedraw(nullptr);
  }
  // The strict bound leaves room for the terminating zero, which size() + 1 copies too. A failed
  // assertion leaves only this function, so the caller goes on with the old path.
  static void SetPath(const std::string& path) {
    ASSERT_LT(path.size(), kPathSize);
    std::memcpy(filename, path.c_str(), path.size() + 1);
  }
  // The draw call of the text shown in `rect`; fails the test when none.
  static DrawCall TextIn(int x1, int y1, int x2, int y2) {
    for (const DrawCall& call : Texts())
      if (call.x1 == x1 && call.y1 == y1 && call.x2 == x2 && call.y2 == y2) return call;
    ADD_FAILURE() << "no text in (" << x1 << ", " << y1 << ")-(" << x2 << ", " << y2 << ")";
    return {};
  }
};

// The calls are compared in paint order. "0:0" and "Volume 2" come from the load values that the
// fixture restores, as the test sets neither.
TEST_F(PlayerScreen, PlayerViewShowsTimeKeysNameAndVolume) {
  std::strcpy(showfilename, "a.mp3");
  Playing = 1;
  Paint();
  const std::vector<DrawCall> expected = {
      Box(0, 0, 131, 175, kBlack, kWhite),
      Box(0, 152, 132, 176, kBlack, kBlack),
      Text("0:0", 0, 82, 130, 102, kFontSmall, kAlignCentre, kBlack),
      Text("Stop         Menu", 4, 153, 125, 176, kFontSmall, kAlignLeft, kWhite),
      Text("a.mp3", 3, 6, 127, 48, kFontMedium, kAlignCentre, kBlack),
      Text("Volume 2", 3, 48, 127, 82, kFontMedium, kAlignCentre, kBlack),
  };
  EXPECT_EQ(host::fw::draw_calls(), expected);
}

// Samples divided by the rate give whole seconds, split into minutes and seconds without padding
// or hours. 65 * 8000 + 7999 samples are just short of 66 seconds and show 1:5, and a rate of 0
// shows 0:0. 0xFFFFFFFF / 8000 is 536870 seconds, which is 8947 minutes and 50 seconds.
TEST_F(PlayerScreen, ElapsedTimeIsMinutesAndSecondsOfTheSamplesPlayed) {
  struct Case {
    uint32_t play_time, rate;
    const char* shown;
  } cases[] = {
      {3 * 60 * 44100 + 7 * 44100, 44100, "3:7"},
      {65 * 8000 + 7999, 8000, "1:5"},
      {44100 * 60 * 125, 44100, "125:0"},
      {12345, 0, "0:0"},
      // Divided as unsigned values: the largest count is no negative time.
      {0xFFFFFFFF, 8000, "8947:50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    PlayTime = c.play_time;
    samplerate = c.rate;
    Paint();
    EXPECT_EQ(TextIn(0, 82, 130, 102).text, c.shown);
  }
}

// Of the values tried, only a Playing of 1 gives "Stop"; 0 and 2 both give "Play". The bar and its
// text move with the screen height, while the volume keeps its rectangle.
TEST_F(PlayerScreen, SoftKeysAndVolumeFollowTheState) {
  struct Case {
    int8_t playing;
    uint8_t volume;
    int height;
    const char* keys;
    const char* volume_text;
  } cases[] = {
      {1, 2, 176, "Stop         Menu", "Volume 2"},
      {0, 0, 176, "Play         Menu", "Volume 0"},
      {0, 255, 132, "Play         Menu", "Volume 255"},
      {2, 4, 132, "Play         Menu", "Volume 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys + std::string(", ") + c.volume_text);
    // Boots again and resets the player's variables, so the state has to be set after it.
    Start(c.height);
    Playing = c.playing;
    Volume = c.volume;
    Paint();
    EXPECT_EQ(Boxes().at(1), Box(0, c.height - 24, 132, c.height, kBlack, kBlack));
    EXPECT_EQ(TextIn(4, c.height - 23, 125, c.height).text, c.keys);
    EXPECT_EQ(TextIn(3, 48, 127, 82).text, c.volume_text);
  }
}

// The part done is (Ripping - RipLen) / Ripping, held between none and all. The bar starts at 8
// and is 112 wide: for 3 and 1 the share is 2/3, so it ends at 8 + 74 = 82 and shows 66 %. For 3
// and -1 the share would be 4/3 and is cut to 100 %; for 3 and 5 it would be negative and becomes
// 0 %.
TEST_F(PlayerScreen, RipProgressBarAndPercentageNeverPassFull) {
  struct Case {
    int8_t ripping, rip_len;
    int bar_right;
    const char* shown;
  } cases[] = {
      {4, 3, 36, "Rip 25 %"},    {3, 1, 82, "Rip 66 %"},    {4, 4, 8, "Rip 0 %"},
      {1, 1, 8, "Rip 0 %"},      {3, 0, 120, "Rip 100 %"},  // stopped: RipLen set to 0
      {3, -1, 120, "Rip 100 %"},                            // stopped as a unit was counted
      {3, 5, 8, "Rip 0 %"},      {127, 1, 119, "Rip 99 %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "Ripping " << int{c.ripping} << ", RipLen " << int{c.rip_len});
    Ripping.store(c.ripping);
    RipLen.store(c.rip_len);
    Paint();
    const std::vector<DrawCall> expected = {
        Box(0, 0, 131, 175, kBlack, kWhite),
        Box(0, 152, 132, 176, kBlack, kBlack),
        Box(8, 59, 120, 82, kBlue, kWhite),
        Box(8, 59, c.bar_right, 82, kBlue, kBlue),
        Text(c.shown, 0, 60, 130, 130, kFontSmall, kAlignCentre, kRed),
        Text("Stop", 82, 153, 130, 176, kFontSmall, kAlignCentre, kWhite),
    };
    EXPECT_EQ(host::fw::draw_calls(), expected);
  }
}

// The right soft key's "Stop" lies on the soft-key bar, from H-23 to H: on
// a 130-row screen at (82, 107)-(130, 130), elsewhere moved with the bar,
// never on the white page where white text would not show.
TEST_F(PlayerScreen, RipProgressStopLabelLiesOnTheSoftKeyBar) {
  struct Case {
    int height;
    int top;
  } cases[] = {{130, 107}, {132, 109}, {176, 153}, {220, 197}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "H " << c.height);
    Start(c.height);
    Ripping.store(4);
    RipLen.store(3);
    Paint();
    const DrawCall stop = TextIn(82, c.top, 130, c.height);
    EXPECT_EQ(stop.text, "Stop");
    EXPECT_EQ(stop.colour, kWhite);
    // Every pixel of the label's rectangle on screen is the bar's black or
    // the label's white, and some are white.
    const host::fw::Framebuffer screen = host::fw::snapshot();
    // Black pixels alone would pass the colour check in the loop, so the white ones are counted to
    // prove that the label was drawn.
    int white = 0;
    for (int y = c.top; y < c.height; ++y) {
      for (int x = 82; x <= 130; ++x) {
        const uint32_t pixel = screen.at(x, y);
        EXPECT_TRUE(pixel == 0x000000 || pixel == 0xFFFFFF) << x << ", " << y;
        white += pixel == 0xFFFFFF;
      }
    }
    EXPECT_GT(white, 0) << "no white text on the bar";
  }
}

// A Ripping of zero or below selects the dialog, and the sign of RipLen does not matter: it is
// printed as a signed number.
TEST_F(PlayerScreen, RipDialogForAnyRipLenWhileNoRipRuns) {
  struct Case {
    int8_t ripping, rip_len;
    const char* shown;
  } cases[] = {
      {0, 5, "Rip <5> sec"},
      {0, -3, "Rip <-3> sec"},
      {-1, 120, "Rip <120> sec"},
      {-128, -128, "Rip <-128> sec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Ripping.store(c.ripping);
    RipLen.store(c.rip_len);
    Paint();
    const std::vector<DrawCall> expected = {
        Text(c.shown, 0, 60, 130, 130, kFontSmall, kAlignCentre, kBlack),
        Text("Cancel         Rip", 4, 153, 125, 176, kFontSmall, kAlignLeft, kWhite),
    };
    EXPECT_EQ(Texts(), expected);
    EXPECT_EQ(Boxes().size(), 2u) << "only the page and the bar";
  }
}

// Without the menu this state would paint the progress view; exactly two texts show that no
// percentage and no "Stop" is added.
TEST_F(PlayerScreen, OpenMenuIsDrawnEvenWhileARipRuns) {
  ClearMenu();
  AddMenuItem("Repeat", 0);
  ButtonsText = "Select         Back";
  MenuActive = 1;
  Ripping.store(4);
  RipLen.store(2);
  Paint();
  const std::vector<DrawCall> texts = Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "Repeat");
  EXPECT_EQ(texts[1].text, "Select         Back");
  EXPECT_EQ(Boxes().size(), 3u) << "the page, the bar and the cursor's highlight";
}

// The cut must not split a UTF-8 character: after 62 letters only the first byte of C3 A9 would
// fit, so the name ends at 62. An E9 followed by E8 is not UTF-8, so it is kept and drawn as
// Latin-1. E9 A9 z begins like a three-byte character, but the z shows it is not one, so E9 stays
// there too.
TEST_F(PlayerScreen, DisplayNameIsTheLastComponentCutAt63Bytes) {
  const std::string seventy(70, 'n');
  const std::string ascii62(62, 'a');
  struct Case {
    const char* name;
    std::string path;
    std::string shown;
    std::string drawn;  // as UTF-8; empty: as shown
  } cases[] = {
      {"file in a folder", "0:\\Music\\a.mp3", "a.mp3", ""},
      {"no backslash", "a.mp3", "a.mp3", ""},
      {"ends in a backslash", "0:\\Music\\", "", ""},
      {"percent sign", "4:\\x\\50%.mp3", "50%.mp3", ""},
      {"70 characters", "0:\\" + seventy, std::string(63, 'n'), ""},
      {"exactly 63", "0:\\" + std::string(63, 'm'), std::string(63, 'm'), ""},
      {"two-byte character across the cut", ascii62 + "\xC3\xA9z", ascii62, ""},
      {"three-byte character across the cut", "1:\\" + std::string(61, 'a') + "\xE2\x82\xAC",
       std::string(61, 'a'), ""},
      {"two-byte character ending at the cut", std::string(61, 'a') + "\xC3\xA9z",
       std::string(61, 'a') + "\xC3\xA9", ""},
      {"Latin-1 name", ascii62 + "\xE9\xE8z", ascii62 + "\xE9", ascii62 + "\xC3\xA9"},
      {"Latin-1 name that looks cut", ascii62 + "\xE9\xA9z", ascii62 + "\xE9",
       ascii62 + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetPath(c.path);
    // Derives showfilename from filename, so the path has to be set first.
    UpdateShowName();
    EXPECT_EQ(std::string(showfilename), c.shown);
    Paint();
    EXPECT_EQ(TextIn(3, 6, 127, 48).text, c.drawn.empty() ? c.shown : c.drawn);
  }
  // The name is drawn as stored, a '%' included.
  SetPath("0:\\50%d%s.mp3");
  UpdateShowName();
  Paint();
  EXPECT_EQ(TextIn(3, 6, 127, 48).text, "50%d%s.mp3");
}

TEST_F(PlayerScreen, PlayerViewLooksAsItShould) {
  std::strcpy(showfilename, "Ballad of the Northern Lights.mp3");
  Playing = 1;
  // 83 seconds of samples, which the view shows as 1:23.
  PlayTime = 44100 * 83;
  samplerate = 44100;
  Paint();
  ExpectGolden("player");
}

TEST_F(PlayerScreen, RipDialogLooksAsItShould) {
  RipLen.store(10);
  Paint();
  ExpectGolden("rip_dialog");
}

TEST_F(PlayerScreen, RipProgressLooksAsItShould) {
  Ripping.store(4);
  RipLen.store(3);
  Paint();
  ExpectGolden("rip_progress");
}

// The player as a user starts it: after two seconds of a fixture the screen
// shows the track's name, the time moved on, the volume and the soft keys.
TEST(PlayerScreenRun, ShowsTheTrackPlaying) {
  Harness h;
  std::filesystem::create_directories(h.Drive(0) / "Music");
  // The track must be on the drive before Start is given its path.
  std::filesystem::copy_file(PLINKOR_FIXTURES "/demo.mp3", h.Drive(0) / "Music" / "demo.mp3");
  h.Start("0:\\Music\\demo.mp3");
  h.Advance(2000);
  host::fw::record_draw_calls(true);
  OnRedraw(nullptr);
  std::vector<std::string> texts;
  for (const DrawCall& call : host::fw::draw_calls())
    if (call.kind == DrawCall::Kind::text) texts.push_back(call.text);
  // The texts are read by position below, in the order the player view paints them: time, soft
  // keys, name, volume.
  ASSERT_EQ(texts.size(), 4u);
  int minutes = -1, seconds = -1;
  ASSERT_EQ(std::sscanf(texts[0].c_str(), "%d:%d", &minutes, &seconds), 2) << texts[0];
  // At least one of the two seconds must have been counted; the exact number is left open.
  EXPECT_GE(minutes * 60 + seconds, 1) << texts[0];
  EXPECT_EQ(texts[1], "Stop         Menu");
  EXPECT_EQ(texts[2], "demo.mp3");
  EXPECT_EQ(texts[3], "Volume 2");
  h.Close();
}

}  // namespace
}  // namespace plinkor::test
