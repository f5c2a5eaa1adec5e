// The main menu and About in the running program, opened with the right soft
// key from the player view: their items and soft keys, the labels each
// switch value gives, what each item does and where each key leads.
#include "ui/main_menu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/keys.h"
#include "host/firmware/kernel.h"
#include "rip/rip.h"
#include "shell/state.h"
#include "tests/support/harness.h"
#include "ui/file_browser.h"
#include "ui/menu.h"
#include "ui/playlist_view.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;

// Compared byte for byte, blanks included: the run of blanks parts the left soft key's label from
// the right one's.
constexpr const char* kMainKeys = "Cancel     Select";
// Blanks come first because the left soft key has no label in About; only the right one acts
// there.
constexpr const char* kAboutKeys = "                    OK";

// Reads the open menu back from its fixed slots of kItemSize bytes, NumOfItems of them. Each
// string ends at its slot's first zero byte, so leading blanks stay and whatever follows the zero
// is ignored.
std::vector<std::string> Items() {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < NumOfItems; ++i) out.emplace_back(MenuItems + i * kItemSize);
  return out;
}

// Each test starts in the player view with a track playing, since there the right soft key opens
// the menu.
class MainMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path music = h_.Drive(0) / "Music";
    fs::create_directories(music);
    fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3", music / "a.mp3");
    h_.Start("0:\\Music\\a.mp3");
    ASSERT_EQ(Playing, 1);
  }
  // The rip counters are globals that outlive the harness, so a value set by one test would change
  // how the next one's keys are handled.
  void TearDown() override {
    RipBusy = 0;
    RipLen = 0;
    h_.Close();
  }

  // From the player view: the menu, the cursor moved down to `item`.
  void OpenAt(int item) {
    // The menu opens with its cursor on item 0, so `item` presses of down land on `item`. A failed
    // ASSERT here leaves only this helper, and the calling test runs on.
    h_.Press(kKeySoftRight);
    ASSERT_EQ(MenuOnKeySub, MainMenuOnKey);
    h_.Press(kKeyDown, item);
    ASSERT_EQ(Selected, item);
  }

  Harness h_;
};

TEST_F(MainMenu, ItemsAndSoftKeys) {
  h_.Press(kKeySoftRight);
  EXPECT_EQ(MenuActive, 1);
  EXPECT_EQ(Items(),
            (std::vector<std::string>{"Playlist", "Add files to playlist", "Rip to wave",
                                      "Repeat Off", "Silent mode", "Random Off", "About"}));
  for (int i = 0; i < NumOfItems; ++i) EXPECT_EQ(ItemTypes[i], 0);
  EXPECT_STREQ(ButtonsText, kMainKeys);
  EXPECT_EQ(Selected, 0);
  EXPECT_EQ(ShowCursor, 1);
}

// Repeat and random read On for any value but 0, even 2 or -1. The level item instead names the
// mode a choice would switch to: only 1 gives "Silent mode", while 0, 7 and 16 all give "Aloud
// mode".
TEST_F(MainMenu, SwitchLabelsFollowTheirValues) {
  struct Case {
    uint8_t loop;
    int8_t soft_vol, random;
    const char *repeat, *level, *order;
  } cases[] = {
      {0, 1, 0, "Repeat Off", "Silent mode", "Random Off"},
      {1, 16, 1, "Repeat On", "Aloud mode", "Random On"},
      {2, 7, 2, "Repeat On", "Aloud mode", "Random On"},
      {0, 0, -1, "Repeat Off", "Aloud mode", "Random On"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repeat + std::string(" ") + c.level + " " + c.order);
    loop = c.loop;
    SoftVol = c.soft_vol;
    randomplay = c.random;
    ShowMainMenu();
    const std::vector<std::string> items = Items();
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[3], c.repeat);
    EXPECT_EQ(items[4], c.level);
    EXPECT_EQ(items[5], c.order);
  }
}

// Repeat flips its lowest bit, so 0 and 1 swap but a stored 2 becomes 3 and still reads On. The
// level goes from 16 to 1 and from 1 or 7 to 16. Select and the right soft key choose alike.
TEST_F(MainMenu, ChoosingASwitchFlipsItAndKeepsTheCursor) {
  struct Case {
    const char* name;
    int item;
    int32_t key;
    int before, after;
    const char* label_after;
  } cases[] = {
      {"repeat on", 3, kKeySelect, 0, 1, "Repeat On"},
      {"repeat off", 3, kKeySoftRight, 1, 0, "Repeat Off"},
      {"a stored repeat of 2 stays on", 3, kKeySelect, 2, 3, "Repeat On"},
      {"level quiet", 4, kKeySelect, 1, 16, "Aloud mode"},
      {"level full", 4, kKeySoftRight, 16, 1, "Silent mode"},
      {"a stored level of 7 goes quiet", 4, kKeySelect, 7, 16, "Aloud mode"},
      {"random on", 5, kKeySelect, 0, 1, "Random On"},
      {"random off", 5, kKeySoftRight, 1, 0, "Random Off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loop = 0;
    SoftVol = 1;
    randomplay = 0;
    // Only the row's own switch gets its starting value; the other two keep the defaults set
    // above.
    if (c.item == 3) loop = static_cast<uint8_t>(c.before);
    if (c.item == 4) SoftVol = static_cast<int8_t>(c.before);
    if (c.item == 5) randomplay = static_cast<int8_t>(c.before);
    OpenAt(c.item);
    h_.Press(c.key);
    const int after = c.item == 3 ? loop : c.item == 4 ? SoftVol : randomplay;
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(MenuActive, 1);
    EXPECT_EQ(MenuOnKeySub, MainMenuOnKey);
    EXPECT_EQ(Selected, c.item);
    EXPECT_EQ(Items()[static_cast<size_t>(c.item)], c.label_after);
    // Closes the menu; left open, it would take the next row's right soft key as a choice instead
    // of an opening.
    h_.Press(kKeyExit);
  }
}

TEST_F(MainMenu, ChoosingASwitchAgainFlipsItBack) {
  OpenAt(4);
  h_.Press(kKeySelect);
  EXPECT_EQ(SoftVol, 16);
  h_.Press(kKeySelect);
  EXPECT_EQ(SoftVol, 1);
  EXPECT_EQ(Items()[4], "Silent mode");
  EXPECT_EQ(Selected, 4);
}

// A null view_after marks rows that end with the menu closed, where the handler isn't checked.
TEST_F(MainMenu, WhereEachKeyLeads) {
  struct Case {
    const char* name;
    int item;
    int32_t key;
    int entries;
    uint8_t menu_after;
    MenuKeyHandler view_after;  // the open view's handler
    int8_t playing_after, rip_len_after;
  } cases[] = {
      {"left soft key back to the player", 2, kKeySoftLeft, 0, 0, nullptr, 1, 0},
      {"exit back to the player", 6, kKeyExit, 0, 0, nullptr, 1, 0},
      {"a key of no action", 1, kKeyLeft, 0, 1, MainMenuOnKey, 1, 0},
      {"the playlist", 0, kKeySelect, 2, 1, PlaylistOnKey, 1, 0},
      {"the empty playlist back to the player", 0, kKeySoftRight, 0, 0, nullptr, 1, 0},
      {"the drive list", 1, kKeySoftRight, 0, 1, FilesMenuOnKey, 1, 0},
      {"the rip dialog", 2, kKeySelect, 0, 0, nullptr, 0, 30},
      {"About", 6, kKeySoftRight, 0, 1, AboutOnKey, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the count is set, no paths: it alone decides whether Playlist opens its view or returns
    // to the player.
    numfiles = static_cast<uint8_t>(c.entries);
    OpenAt(c.item);
    h_.Press(c.key);
    EXPECT_EQ(MenuActive, c.menu_after);
    if (c.menu_after != 0) {
      EXPECT_EQ(MenuOnKeySub, c.view_after);
    }
    EXPECT_EQ(Playing, c.playing_after);
    EXPECT_EQ(RipLen.load(), c.rip_len_after);
    EXPECT_TRUE(host::fw::screen_open());
    // Back to a playing player view for the next row.
    MenuActive = 0;
    // A length left at 30 would keep the rip dialog open, and it would take the next row's keys.
    RipLen = 0;
    Playing = 1;
  }
  // The drive list's items, as a check that the view really opened.
  OpenAt(1);
  h_.Press(kKeySelect);
  // There is no 3:, so position and drive number part ways: the item at index 3 is 4:.
  EXPECT_EQ(Items(), (std::vector<std::string>{"0:", "1:", "2:", "4:"}));
}

TEST_F(MainMenu, RipToWaveWaitsForARipStillAtWork) {
  // An early stop before the first unit: both counters are 0 again while
  // the rip works on, and a new length would send it on for more units.
  RipBusy = 1;
  // Choosing the item still closes the menu, but the length stays 0 where an idle rip gets 30.
  OpenAt(2);
  h_.Press(kKeySelect);
  EXPECT_EQ(MenuActive, 0);
  EXPECT_EQ(RipLen.load(), 0);
}

TEST_F(MainMenu, AboutItemsAndKeys) {
  struct Case {
    const char* name;
    int32_t key;
    uint8_t menu_after;
  } cases[] = {
      {"right soft key closes to the player", kKeySoftRight, 0},
      {"exit closes to the player", kKeyExit, 0},
      {"left soft key does nothing", kKeySoftLeft, 1},
      {"select does nothing", kKeySelect, 1},
      {"down does nothing", kKeyDown, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenAt(6);
    h_.Press(kKeySelect);
    ASSERT_EQ(MenuOnKeySub, AboutOnKey);
    EXPECT_EQ(Items(), (std::vector<std::string>{"  Plinkor elf 1.1", "          the authors",
                                                 "see README"}));
    for (int i = 0; i < NumOfItems; ++i) EXPECT_EQ(ItemTypes[i], 0);
    EXPECT_STREQ(ButtonsText, kAboutKeys);
    EXPECT_EQ(ShowCursor, 0);
    h_.Press(c.key);
    EXPECT_EQ(MenuActive, c.menu_after);
    if (c.menu_after != 0) {
      EXPECT_EQ(MenuOnKeySub, AboutOnKey);
    }
    EXPECT_EQ(Playing, 1);
    // Three of the rows leave About open, and the next OpenAt has to start from the player view.
    MenuActive = 0;
  }
}

}  // namespace
}  // namespace plinkor::test
