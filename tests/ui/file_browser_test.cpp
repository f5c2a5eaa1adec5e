// The file browser on a real folder tree made for each test: the drive
// list, walking down and up, how names are typed, what is added to the
// playlist, and the limits of a listing, a path and the playlist.
#include "ui/file_browser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/keys.h"
#include "firmware/memory.h"
#include "host/firmware/firmware.h"
#include "host/firmware/folders.h"
#include "shell/state.h"
#include "tests/support/player_state.h"
#include "ui/main_menu.h"
#include "ui/menu.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;

// These texts are compared with ButtonsText character by character, so the runs of blanks count.
constexpr const char* kDriveKeys = "0:\\           Open";
constexpr const char* kFolderKeys = "Back         Open";
constexpr const char* kAddKeys = "Back           Add";
constexpr const char* kBackKeys = "Back";

// Files and folders of 0:\Music, as the test makes them.
const std::vector<std::string> kMusicFiles = {"SONG.MP3", "song.Mp3", "song.mp3", "song.mp3x",
                                              "song.wav", "README",   "50%.mp3"};
// The names are chosen against their kind: x.y and tracks.mp3 are folders with a dot, which the
// browser takes for files, while README above is a file without one, which it takes for a folder.
const std::vector<std::string> kMusicFolders = {"Rock", "x.y", "tracks.mp3"};

// Each test gets its own host folder as drive 0, freshly booted firmware and reset player
// variables, and begins in the drive list. The helpers read the browser's global state directly
// and act on it through key presses.
class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders.
    root_ = fs::path(::testing::TempDir()) /
            ("plinkor-browser-" + std::to_string(::getpid()) + "-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    for (const std::string& name : kMusicFiles) Touch("Music/" + name);
    for (const std::string& name : kMusicFolders) fs::create_directories(root_ / "Music" / name);
    Touch("Music/Rock/deep.mp3");
    Touch("top.mp3");
    // Drive 0 alone is mapped; the other drives still appear in the list, and one test opens 1: as
    // an empty folder.
    host::fw::boot({.drives = {{0, root_}}});
    ResetPlayerState();
    MenuInit();
    files = static_cast<char*>(fw_alloc(kFilesSize));
    // Clears the kMaxFiles playlist slots; the full-playlist test uses the byte right behind them
    // as a marker.
    fw_zero(files, kMaxFiles * kPathSize);
    // Not cleared here: the tests expect it to be all zeros once ShowFilesMenu has opened the
    // drive list.
    curpath = static_cast<char*>(fw_alloc(kPathSize));
    ShowFilesMenu();
  }
  void TearDown() override {
    fw_free(curpath);
    fw_free(files);
    fw_free(MenuItems);
    fs::remove_all(root_);
  }

  // Makes missing parent folders too. The single byte of content is no real MP3 data, as the
  // browser tests go by names.
  void Touch(const std::string& relative) const {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "x";
  }

  // Items lie at a fixed stride of kItemSize, so item 2 begins at 2 * kItemSize; the text is
  // copied up to its terminating zero.
  static std::string Item(int i) { return MenuItems + static_cast<uint32_t>(i) * kItemSize; }
  static std::vector<std::string> Items() {
    std::vector<std::string> out;
    for (int i = 0; i < NumOfItems; ++i) out.push_back(Item(i));
    return out;
  }
  // A missing name fails the test without stopping it, and -1 matches neither type the tests
  // expect.
  static int Type(const std::string& name) {
    for (int i = 0; i < NumOfItems; ++i)
      if (Item(i) == name) return ItemTypes[i];
    ADD_FAILURE() << "no item " << name;
    return -1;
  }
  static std::string Entry(int i) { return files + static_cast<uint32_t>(i) * kPathSize; }

  // What a press does in an open menu: the cursor moves, then the view acts.
  static void Press(int32_t key) { EXPECT_EQ(MenuOnKey(key), 0); }
  // Walks the cursor down to `name` with the down key.
  static void MoveTo(const std::string& name) {
    // One step per item is enough to come round the whole list, since the cursor wraps at the end;
    // the limit stops the search for a name that is not there.
    for (int steps = 0; steps < NumOfItems; ++steps) {
      if (Item(Selected) == name) return;
      Press(kKeyDown);
    }
    ADD_FAILURE() << "no item " << name << " in the listing";
  }
  static void Choose(const std::string& name) {
    MoveTo(name);
    Press(kKeySelect);
  }
  // The listing expected for a folder: "..", then its names as the search
  // sorts them.
  static std::vector<std::string> Listing(std::vector<std::string> names) {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return host::fw::natural_less(a, b);
    });
    // Put in after the sort, so that ".." stays first whatever the names are.
    names.insert(names.begin(), "..");
    return names;
  }

  fs::path root_;
};

TEST_F(Browser, DriveListKeepsItsTextWhileTheCursorMoves) {
  EXPECT_EQ(Items(), (std::vector<std::string>{"0:", "1:", "2:", "4:"}));
  for (int i = 0; i < NumOfItems; ++i) EXPECT_EQ(ItemTypes[i], 0);
  EXPECT_EQ(MenuActive, 1);
  // From item 0 the cursor goes to 1, 2, 1 and 0, and the last press wraps it up to item 3, which
  // is "4:".
  for (int32_t key : {kKeyDown, kKeyDown, kKeyUp, kKeyUp, kKeyUp}) {
    Press(key);
    EXPECT_STREQ(ButtonsText, kDriveKeys) << "cursor on " << Item(Selected);
  }
  EXPECT_EQ(std::string(Item(Selected)), "4:");
  // Counts zeros over the whole buffer, so remains of an old path behind the first zero would
  // show.
  EXPECT_EQ(std::count(curpath, curpath + kPathSize, 0), std::ptrdiff_t{kPathSize});
}

// Walking the tree from the drive list; each row is a fresh start.
TEST_F(Browser, WalksDownAndUp) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // item names to choose; "<" is the left soft key
    std::string path;                // curpath afterwards, "" for the drive list
    std::string cursor;
    const char* buttons;
  } cases[] = {
      {"left soft key in the drive list", {"<"}, "0:\\", "..", kFolderKeys},
      {"a drive", {"0:"}, "0:\\", "..", kFolderKeys},
      {"a folder", {"0:", "Music"}, "0:\\Music\\", "..", kFolderKeys},
      {".. at a drive root", {"0:", ".."}, "", "0:", kDriveKeys},
      {"left soft key at a drive root", {"0:", "<"}, "", "0:", kDriveKeys},
      {".. two levels down", {"0:", "Music", "Rock", ".."}, "0:\\Music\\", "..", kFolderKeys},
      {".. one level down", {"0:", "Music", ".."}, "0:\\", "..", kFolderKeys},
      {"README is a folder", {"0:", "Music", "README"}, "0:\\Music\\README\\", "..", kFolderKeys},
      {"x.y is a file", {"0:", "Music", "x.y"}, "0:\\Music\\", "x.y", kBackKeys},
      {"song.wav changes nothing",
       {"0:", "Music", "song.wav"},
       "0:\\Music\\",
       "song.wav",
       kBackKeys},
      {"an unmapped drive", {"1:"}, "1:\\", "..", kFolderKeys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowFilesMenu();
    for (const std::string& step : c.steps) {
      if (step == "<") {
        MoveTo(Item(NumOfItems - 1));  // the cursor anywhere but item 0
        Press(kKeySoftLeft);
      } else {
        Choose(step);
      }
    }
    EXPECT_EQ(std::string(curpath), c.path);
    EXPECT_EQ(Item(Selected), c.cursor);
    EXPECT_STREQ(ButtonsText, c.buttons);
    EXPECT_EQ(MenuActive, 1);
    // No step chooses a name that ends in mp3, so the playlist must still be empty.
    EXPECT_EQ(numfiles, 0);
    if (c.path.empty()) {
      EXPECT_EQ(std::count(curpath, curpath + kPathSize, 0), std::ptrdiff_t{kPathSize});
    }
  }
}

TEST_F(Browser, ListsAFolderAndTypesItsNames) {
  Choose("0:");
  Choose("Music");
  std::vector<std::string> names = kMusicFiles;
  names.insert(names.end(), kMusicFolders.begin(), kMusicFolders.end());
  EXPECT_EQ(Items(), Listing(names));
  struct Case {
    const char* name;
    int type;
  } cases[] = {{"..", 0},         {"Rock", 0},    {"README", 0},  {"x.y", 1},
               {"tracks.mp3", 1}, {"50%.mp3", 1}, {"song.wav", 1}};
  for (const Case& c : cases) EXPECT_EQ(Type(c.name), c.type) << c.name;

  // On the host README is a plain file; opened as a folder it lists nothing but the way up.
  Choose("README");
  EXPECT_EQ(Items(), std::vector<std::string>{".."});
  Choose("..");
  Choose("Rock");
  EXPECT_EQ(Items(), Listing({"deep.mp3"}));
}

// Among the names are a folder, tracks.mp3, which is added like a file, and song.mp3 a second
// time, which gives a second entry: six in the end. The cases do not follow the listing's order,
// so MoveTo may wrap round to reach the next one.
TEST_F(Browser, AddsMp3FilesToThePlaylist) {
  Choose("0:");
  Choose("Music");
  struct Case {
    const char* name;
    bool added;
  } cases[] = {
      {"SONG.MP3", true},  {"song.Mp3", true}, {"song.mp3", true},   {"song.mp3x", false},
      {"song.wav", false}, {"50%.mp3", true},  {"tracks.mp3", true}, {"song.mp3", true},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveTo(c.name);
    const int8_t cursor = Selected;
    EXPECT_STREQ(ButtonsText, c.added ? kAddKeys : kBackKeys);
    Press(kKeySelect);
    if (c.added) expected.push_back(std::string("0:\\Music\\") + c.name);
    // Stops the test on a wrong count, since the entries compared below would no longer line up.
    ASSERT_EQ(numfiles, expected.size());
    // The listing, the cursor and the soft keys stay as they were.
    EXPECT_EQ(Selected, cursor);
    EXPECT_EQ(std::string(curpath), "0:\\Music\\");
    EXPECT_STREQ(ButtonsText, c.added ? kAddKeys : kBackKeys);
  }
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(Entry(static_cast<int>(i)), expected[i]);
  // Adding to the playlist must not start playback.
  EXPECT_EQ(Playing, 0);
}

// Calls the two checks directly, as they are independent: a name can pass either one without the
// other. IsFile gives 1 for "..", yet the listing test expects type 0 for that item, so the
// listing has to treat it apart from other names.
TEST_F(Browser, NamesAreTypedByTheirFirstDotAndLastLetters) {
  struct Case {
    std::string name;
    int file, mp3;
  } cases[] = {
      {"README", 0, 0},
      {"x.y", 1, 0},
      {"..", 1, 0},
      {"mp3", 0, 1},  // no dot needed, and a name without one is a folder
      {"Mp3", 0, 1},
      {"a.mP3", 1, 1},
      {"a.mp", 1, 0},
      {"p3", 0, 0},
      {"a.mp3x", 1, 0},
      {"a.M P3", 1, 0},
      {std::string(199, 'a') + ".mp3", 1, 1},  // first dot at position 199
      {std::string(200, 'a') + ".mp3", 0, 1},  // at 200: a folder
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFile(c.name.c_str()), c.file) << c.name;
    EXPECT_EQ(IsMP3(c.name.c_str()), c.mp3) << c.name;
  }
}

TEST_F(Browser, ListsAtMost128Items) {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    names.push_back("f" + std::to_string(i) + ".mp3");
    Touch("Many/" + names.back());
  }
  Choose("0:");
  Choose("Many");
  std::vector<std::string> expected = Listing(names);
  // The 200 files and ".." make 201 names; ".." and the first 127 files in sorted order remain.
  expected.resize(128);
  EXPECT_EQ(Items(), expected);
  // Up from "..": the last item, then down wraps to the first.
  Press(kKeyUp);
  // Index 127 is the last of the 128 items, so the wrap goes to the end of the shortened list.
  EXPECT_EQ(Selected, 127);
  EXPECT_STREQ(ButtonsText, kAddKeys);
  Press(kKeyDown);
  EXPECT_EQ(Selected, 0);
}

// Paths that would not fit a 256-byte buffer: 0:\<200 d>\ is 204 characters.
TEST_F(Browser, NeitherEntersNorAddsPastTheLongestPath) {
  // With the terminating zero, 255 characters just fill the buffer; each pair below is one name
  // that reaches 255 and one that reaches 256.
  const std::string deep(200, 'd');
  const std::string fits_folder(50, 'e');                           // 204 + 50 + 1 = 255
  const std::string too_long_folder(51, 'e');                       // 256
  const std::string fits_file = std::string(47, 'f') + ".mp3";      // 204 + 51 = 255
  const std::string too_long_file = std::string(48, 'f') + ".mp3";  // 256
  fs::create_directories(root_ / deep / fits_folder);
  fs::create_directories(root_ / deep / too_long_folder);
  Touch(deep + "/" + fits_file);
  Touch(deep + "/" + too_long_file);
  Touch(deep + "/" + fits_folder + "/inner.mp3");
  Choose("0:");
  Choose(deep);
  const std::string deep_path = "0:\\" + deep + "\\";
  ASSERT_EQ(std::string(curpath), deep_path);
  const std::vector<std::string> listing = Items();

  // A refused folder must leave the path, the listing and the cursor as they were.
  Choose(too_long_folder);
  EXPECT_EQ(std::string(curpath), deep_path);
  EXPECT_EQ(Items(), listing);
  EXPECT_EQ(Item(Selected), too_long_folder);

  // The file that is too long is tried first, so a count of 1 with fits_file in slot 0 shows that
  // it was refused.
  Choose(too_long_file);
  Choose(fits_file);
  ASSERT_EQ(numfiles, 1);
  EXPECT_EQ(Entry(0), deep_path + fits_file);

  Choose(fits_folder);
  EXPECT_EQ(std::string(curpath), deep_path + fits_folder + "\\");
  EXPECT_EQ(std::string(curpath).size(), 255u);
  EXPECT_EQ(Items(), Listing({"inner.mp3"}));
  Choose("inner.mp3");  // 255 + 9 characters: not added
  EXPECT_EQ(numfiles, 1);
  // Going up from a full path cuts the last 51 characters and leaves the 204 of the parent.
  Choose("..");
  EXPECT_EQ(std::string(curpath), deep_path);
}

TEST_F(Browser, AFullPlaylistTakesNoMore) {
  // Set directly instead of adding kMaxFiles files; the slots themselves stay zeroed.
  numfiles = kMaxFiles;
  // The first byte after the last slot: an entry written at index kMaxFiles would overwrite the
  // marker.
  files[kMaxFiles * kPathSize] = 'Q';
  Choose("0:");
  Choose("top.mp3");
  EXPECT_EQ(numfiles, kMaxFiles);
  EXPECT_EQ(files[kMaxFiles * kPathSize], 'Q');

  // With one slot free the same key must work. The cursor still stands on top.mp3, so no new move
  // is needed.
  numfiles = kMaxFiles - 1;
  Press(kKeySelect);
  EXPECT_EQ(numfiles, kMaxFiles);
  EXPECT_EQ(Entry(kMaxFiles - 1), "0:\\top.mp3");
}

TEST_F(Browser, ExitKeyShowsTheMainMenuAndKeepsThePath) {
  Choose("0:");
  Choose("Music");
  Press(kKeyExit);
  // MenuOnKeySub holds the handler of the open menu, so comparing it tells which menu now gets the
  // keys.
  EXPECT_EQ(MenuOnKeySub, MainMenuOnKey);
  EXPECT_EQ(Item(0), "Playlist");
  EXPECT_EQ(Selected, 0);
  EXPECT_EQ(std::string(curpath), "0:\\Music\\");
}

}  // namespace
}  // namespace plinkor::test
