// The playlist view in the running program: how entries are listed, what
// deleting one leaves, and starting an entry while a track plays, while
// playback is stopped, and while a stop still waits for its tick.
#include "ui/playlist_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/keys.h"
#include "host/firmware/files.h"
#include "playback/output.h"
#include "rip/rip.h"
#include "shell/state.h"
#include "tests/support/harness.h"
#include "ui/main_menu.h"
#include "ui/menu.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;

// Runs the program through Harness, writes entries straight into the playlist's store, works the
// view with key presses, then reads the menu, playlist and playback variables. Each test begins
// with start.mp3 playing. OpenPlaylist's keys are meant for the player view, so a loop has to be
// back there before its next case. A track chosen during playback is switched to on a later tick,
// so tests call Advance before checking the outcome; OpenedTracks then tells from the trace what
// was opened.
constexpr const char* kStartTrack = "0:\\start.mp3";
constexpr const char* kPlaylistKeys = "Delete        Play";

// The tracks the player started, in order, from the trace's opens. Opening
// a track reads its first frame and opens it again at byte 0, so one start
// shows as two opens in a row.
std::vector<std::string> OpenedTracks(const Harness& h) {
  std::vector<std::string> out;
  for (const std::string& line : h.Lines("open")) {
    const auto first = line.find('"');
    const auto last = line.find('"', first + 1);
    std::string path;
    for (auto i = first + 1; i < last; ++i) {
      if (line[i] == '\\') ++i;  // the trace escapes each backslash
      path += line[i];
    }
    // Repeats next to each other are merged, so the same track started twice in a row also appears
    // once.
    if (path.ends_with(".mp3") && (out.empty() || out.back() != path)) out.push_back(path);
  }
  return out;
}

class Playlist : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four copies of one fixture are placed on the drive before Start, which is given the path of
    // the first.
    const fs::path drive = h_.Drive(0);
    const fs::path track = fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3";
    fs::create_directories(drive / "Music");
    fs::copy_file(track, drive / "start.mp3");
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
      fs::copy_file(track, drive / "Music" / name);
    h_.Start(kStartTrack);
    ASSERT_EQ(Playing, 1);
  }
  void TearDown() override {
    // One test leaves RipBusy at 1; clearing it here also covers a test that stopped at a failed
    // assertion.
    RipBusy = 0;
    h_.Close();
  }

  void Press(int32_t key) { h_.Press(key); }
  void Advance(int64_t ms) { h_.Advance(ms); }
  // The main menu's "Playlist", from the player view.
  void OpenPlaylist() {
    // Select is pressed without moving the cursor, so the main menu has to open with "Playlist"
    // under it.
    Press(kKeySoftRight);
    Press(kKeySelect);
  }
  // Writes the slots directly and checks no limits: each path must be shorter than kPathSize and
  // the list at most 128 entries long. The string's copy() adds no terminating zero, so it is
  // written by hand.
  static void SetEntries(const std::vector<std::string>& paths) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      char* slot = files + i * kPathSize;
      paths[i].copy(slot, paths[i].size());
      slot[paths[i].size()] = 0;
    }
    numfiles = static_cast<uint8_t>(paths.size());
  }
  // No files with these names are put on the drive, so the entries serve for listing and deleting,
  // not for playing.
  static std::vector<std::string> Numbered(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("0:\\Music\\t" + std::to_string(i) + ".mp3");
    return out;
  }
  static std::vector<std::string> Entries() {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < numfiles; ++i) out.emplace_back(files + i * kPathSize);
    return out;
  }
  static std::vector<std::string> Items() {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < NumOfItems; ++i) out.emplace_back(MenuItems + i * kItemSize);
    return out;
  }

  Harness h_;
};

// The name is what follows the last backslash, so a path without one is listed whole, and a path
// ending in one becomes an empty item that still keeps its row.
TEST_F(Playlist, ListsEachEntryByItsFileName) {
  SetEntries(
      {"0:\\Music\\song.mp3", "4:\\Other\\song.mp3", "noslash.mp3", "0:\\Music\\", "0:\\50%.mp3"});
  OpenPlaylist();
  EXPECT_EQ(MenuActive, 1);
  EXPECT_EQ(Items(),
            (std::vector<std::string>{"song.mp3", "song.mp3", "noslash.mp3", "", "50%.mp3"}));
  for (int i = 0; i < NumOfItems; ++i) EXPECT_EQ(ItemTypes[i], 0);
  EXPECT_STREQ(ButtonsText, kPlaylistKeys);
  EXPECT_EQ(Selected, 0);
  Press(kKeyExit);
  EXPECT_EQ(MenuOnKeySub, MainMenuOnKey);
  EXPECT_EQ(Selected, 0);
}

TEST_F(Playlist, AnEmptyPlaylistLeadsBackToThePlayer) {
  OpenPlaylist();
  EXPECT_EQ(MenuActive, 0);
  EXPECT_EQ(Playing, 1);
}

// The cursor keeps its index and so lands on the entry that moved up: deleting 2 of 5 leaves it on
// old entry 3. Deleting the last, 4, moves it back to 3, and deleting the only one closes the
// view.
TEST_F(Playlist, DeletingMovesTheRestUpAndLeavesPlaybackAlone) {
  struct Case {
    const char* name;
    int count, cursor;
    std::vector<int> left;  // the original entries that remain, in order
    int cursor_after;       // -1: the view has closed
  } cases[] = {
      {"entry 2 of 5", 5, 2, {0, 1, 3, 4}, 2},
      {"the last of 5", 5, 4, {0, 1, 2, 3}, 3},
      {"the only one", 1, 0, {}, -1},
      {"entry 0 of 128", 128, 0, {}, 0},
  };
  // Fills in 1 to 127, the entries that remain once entry 0 of 128 is gone; the index 3 ties this
  // to the table's last row.
  cases[3].left.resize(127);
  for (int i = 0; i < 127; ++i) cases[3].left[static_cast<std::size_t>(i)] = i + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> paths = Numbered(c.count);
    SetEntries(paths);
    OpenPlaylist();
    ASSERT_EQ(NumOfItems, c.count);
    for (int i = 0; i < c.cursor; ++i) Press(kKeyDown);
    Press(kKeySoftLeft);

    std::vector<std::string> left;
    for (int i : c.left) left.push_back(paths[static_cast<std::size_t>(i)]);
    EXPECT_EQ(Entries(), left);
    if (c.cursor_after < 0) {
      EXPECT_EQ(MenuActive, 0);
    } else {
      EXPECT_EQ(MenuActive, 1);
      EXPECT_EQ(Selected, c.cursor_after);
      EXPECT_EQ(Items().size(), left.size());
      // The folder part of each numbered path is nine characters long, so substr(9) leaves the
      // file name.
      EXPECT_EQ(Items()[static_cast<std::size_t>(c.cursor_after)],
                left[static_cast<std::size_t>(c.cursor_after)].substr(9));
    }
    EXPECT_EQ(Playing, 1);
    EXPECT_STREQ(filename, kStartTrack);
    EXPECT_EQ(fromplaylist, 0);
    EXPECT_EQ(newfile, 0);
    if (MenuActive != 0) {
      Press(kKeyExit);      // the main menu
      Press(kKeySoftLeft);  // the player view
    }
    ASSERT_EQ(MenuActive, 0);
  }
}

TEST_F(Playlist, DeletingTheEntryNowPlayingDoesNotStopIt) {
  SetEntries({"0:\\Music\\a.mp3", "0:\\Music\\b.mp3", "0:\\Music\\c.mp3"});
  OpenPlaylist();
  Press(kKeyDown);
  Press(kKeySelect);
  // The choice was made while another track played, so newfile stays set until a tick makes the
  // switch.
  Advance(100);
  ASSERT_EQ(newfile, 0);
  const int32_t handle = mp3handle;
  const uint32_t played = PlayTime;

  OpenPlaylist();
  Press(kKeyDown);
  Press(kKeySoftLeft);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"0:\\Music\\a.mp3", "0:\\Music\\c.mp3"}));
  // Deleting leaves currentfile alone, so index 1 now holds c.mp3 although b.mp3 is still playing.
  EXPECT_EQ(currentfile, 1);
  EXPECT_STREQ(filename, "0:\\Music\\b.mp3");
  Advance(500);
  EXPECT_EQ(Playing, 1);
  EXPECT_EQ(newfile, 0);
  EXPECT_EQ(mp3handle, handle);
  EXPECT_GT(PlayTime, played);
}

// Deleting entries before the one playing leaves currentfile past the end
// of the list; the skip keys of the player view come back inside it.
TEST_F(Playlist, SkipKeysAfterDeletionsStayInsideTheList) {
  struct Case {
    const char* name;
    int32_t key;
    int current_after;
    const char* file_after;
  } cases[] = {
      {"previous", kKeyLeft, 1, "0:\\Music\\e.mp3"},
      {"next", kKeyRight, 0, "0:\\Music\\d.mp3"},
  };
  const fs::path music = h_.Drive(0) / "Music";
  fs::copy_file(music / "a.mp3", music / "d.mp3");
  fs::copy_file(music / "a.mp3", music / "e.mp3");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetEntries({"0:\\Music\\a.mp3", "0:\\Music\\b.mp3", "0:\\Music\\c.mp3", "0:\\Music\\d.mp3",
                "0:\\Music\\e.mp3"});
    OpenPlaylist();
    for (int i = 0; i < 4; ++i) Press(kKeyDown);
    Press(kKeySelect);  // entry 4 plays
    Advance(100);
    OpenPlaylist();
    // After each deletion the cursor stays on 0, where the next entry has moved up.
    for (int i = 0; i < 3; ++i) Press(kKeySoftLeft);  // entries 0, 1 and 2 go
    ASSERT_EQ(Entries(), (std::vector<std::string>{"0:\\Music\\d.mp3", "0:\\Music\\e.mp3"}));
    ASSERT_EQ(currentfile, 4);
    Press(kKeyExit);      // the main menu
    Press(kKeySoftLeft);  // the player view
    ASSERT_EQ(MenuActive, 0);
    // Drops the opens made by starting entry 4, so that the trace shows the skip alone.
    h_.ClearTrace();

    // With currentfile 4 and two entries left, Left goes to the last entry, 1, and Right to the
    // first, 0.
    Press(c.key);
    EXPECT_EQ(currentfile, c.current_after);
    EXPECT_STREQ(filename, c.file_after);
    Advance(100);
    EXPECT_EQ(Playing, 1);
    EXPECT_EQ(newfile, 0);
    EXPECT_EQ(OpenedTracks(h_), std::vector<std::string>{c.file_after});
  }
}

TEST_F(Playlist, PlaysTheChosenEntry) {
  enum class Before { playing, stopped, stop_pending };
  struct Case {
    const char* name;
    Before before;
  } cases[] = {
      {"while a track plays", Before::playing},
      {"while stopped", Before::stopped},
      {"while a stop waits for its tick", Before::stop_pending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetEntries({"0:\\Music\\a.mp3", "0:\\Music\\b.mp3", "0:\\Music\\c.mp3"});
    if (c.before != Before::playing) {
      // Stop clears Playing at once, but its tick stays pending until time advances; the third
      // case chooses a track within that gap.
      Press(kKeySoftLeft);  // the player view's stop
      if (c.before == Before::stopped) Advance(100);
      ASSERT_EQ(Playing, 0);
      ASSERT_EQ(TickPending, c.before == Before::stopped ? 0 : 1);
    }
    OpenPlaylist();
    Press(kKeyDown);
    h_.ClearTrace();
    Press(kKeySelect);

    EXPECT_EQ(MenuActive, 0);
    EXPECT_STREQ(filename, "0:\\Music\\b.mp3");
    EXPECT_STREQ(showfilename, "b.mp3");
    EXPECT_EQ(currentfile, 1);
    EXPECT_EQ(fromplaylist, 1);
    EXPECT_EQ(Playing, 1);
    // Started at once when stopped; while playing, the next tick switches.
    EXPECT_EQ(newfile, c.before == Before::playing ? 1 : 0);
    EXPECT_EQ(host::fw::open_file_count(), 1u);
    Advance(100);
    EXPECT_EQ(newfile, 0);
    EXPECT_EQ(Playing, 1);
    // One open file after the switch means that the earlier track's file was closed.
    EXPECT_EQ(host::fw::open_file_count(), 1u);
    EXPECT_EQ(OpenedTracks(h_), std::vector<std::string>{"0:\\Music\\b.mp3"});
  }
}

TEST_F(Playlist, NothingStartsWhileARipOwnsTheTrack) {
  SetEntries({"0:\\Music\\a.mp3", "0:\\Music\\b.mp3"});
  OpenPlaylist();
  // Set once the view is open, so that what is refused is the choice itself: the view stays open
  // and the track is unchanged.
  RipBusy = 1;
  Press(kKeySelect);
  EXPECT_EQ(MenuActive, 1);
  EXPECT_STREQ(filename, kStartTrack);
  EXPECT_EQ(fromplaylist, 0);
  EXPECT_EQ(newfile, 0);
}

}  // namespace
}  // namespace plinkor::test
