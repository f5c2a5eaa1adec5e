// Track selection: the generator's sequence from load, the random pick, the
// end-of-track rule and the skip rules, read from the state they leave:
// currentfile, filename and its display name, newfile and Playing.
#include "playback/track_select.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/memory.h"
#include "host/firmware/firmware.h"
#include "shell/state.h"
#include "tests/support/player_state.h"

namespace plinkor::test {
namespace {

// Its folder differs from that of the playlist paths, so a look at filename tells whether a rule
// loaded an entry or left the start track alone.
constexpr char kStartTrack[] = "0:\\Start\\first.mp3";

std::string Entry(int index) {
  return "0:\\Music\\t" + std::to_string(index) + ".mp3";
}
// The display name is the path after its last backslash, extension kept: "0:\Music\t3.mp3" shows
// as "t3.mp3".
std::string Shown(int index) {
  return "t" + std::to_string(index) + ".mp3";
}

// The rules work on global player state, so a test calls Fresh for a known start, Playlist for the
// list, sets the flags it needs, runs one rule and reads the globals back.
class TrackSelect : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override {
    // Frees the blocks of the latest Fresh only; those of earlier calls in the same test went with
    // the boot.
    fw_free(files);
    fw_free(filename);
    fw_free(showfilename);
  }

  // A fresh firmware (whose boot drops every block held) and the player as
  // loaded, playing the start track.
  static void Fresh() {
    // Boot has to come before the allocations, since it drops every block held and would leave the
    // three pointers dangling.
    host::fw::boot({});
    ResetPlayerState();
    files = static_cast<char*>(fw_alloc(kFilesSize));
    filename = static_cast<char*>(fw_alloc(kPathSize));
    showfilename = static_cast<char*>(fw_alloc(kShowNameSize));
    std::memset(files, 0, kMaxFiles * kPathSize);
    std::strcpy(filename, kStartTrack);
    std::strcpy(showfilename, "first.mp3");
    Playing = 1;
  }

  // Slots lie back to back, kPathSize bytes each, so Slot(2) starts 2 * kPathSize bytes in. The
  // index is not checked and must stay below kMaxFiles.
  static char* Slot(int index) { return files + static_cast<size_t>(index) * kPathSize; }

  // A playlist of `count` entries, started from the playlist view at `current`.
  static void Playlist(int count, int current) {
    // Only the list is filled; filename keeps the start track until a rule loads an entry.
    // `current` may lie past `count`, which is how the cases model deleted entries.
    for (int i = 0; i < count; ++i) std::strcpy(Slot(i), Entry(i).c_str());
    numfiles = static_cast<uint8_t>(count);
    currentfile = static_cast<int16_t>(current);
    fromplaylist = 1;
  }
};

// The seed sequence is the same for each bound, and the expected draws equal seed * bound / 2^32
// rounded down: 3698175007 with bound 10 gives 8.6, so 8. Bound 0 draws 0 but still advances the
// seed.
TEST_F(TrackSelect, GeneratorFromLoad) {
  const uint32_t seeds[] = {1, 134775814, 3698175007, 870078620, 1172187917, 2884733762};
  struct Case {
    int32_t bound;
    std::vector<int32_t> draws;
  } cases[] = {
      {10, {0, 0, 8, 2, 2, 6}},
      {128, {0, 4, 110, 25, 34, 85}},
      {0, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    randseed = 0;
    for (size_t i = 0; i < c.draws.size(); ++i) {
      EXPECT_EQ(randint(c.bound), c.draws[i]) << "draw " << i;
      EXPECT_EQ(randseed, seeds[i]) << "draw " << i;
    }
  }
}

// With one entry no other index exists, so the rule against repeats must give way here or the pick
// could never finish.
TEST_F(TrackSelect, RandomPickWithOneEntryIsAlwaysThatEntry) {
  Playlist(1, 0);
  randomplay = 1;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(RandomPick(), 0);
    // Cleared before each call so that the 1 read afterwards comes from that call.
    newfile = 0;
    EndOfTrack();
    EXPECT_EQ(currentfile, 0);
    EXPECT_EQ(newfile, 1);
    EXPECT_EQ(Playing, 1) << "a shuffle of one never ends";
    newfile = 0;
    NextTrack();
    EXPECT_EQ(newfile, 1);
    PrevTrack();
    EXPECT_EQ(currentfile, 0);
  }
}

// Excluding the current entry leaves one choice of two, so the order is fixed whatever the seed:
// 1, 0, 1, 0.
TEST_F(TrackSelect, RandomOrderWithTwoEntriesAlternates) {
  Playlist(2, 0);
  randomplay = 1;
  for (int i = 1; i <= 8; ++i) {
    EndOfTrack();
    EXPECT_EQ(currentfile, i % 2) << "end " << i;
    EXPECT_EQ(filename, Entry(i % 2));
  }
  EXPECT_EQ(Playing, 1);
}

TEST_F(TrackSelect, RandomPickNeverRepeatsAndStaysInTheList) {
  Playlist(5, 2);
  for (int i = 0; i < 200; ++i) {
    const int16_t before = currentfile;
    // RandomPick only returns an index; storing it makes the next pick avoid it.
    currentfile = RandomPick();
    ASSERT_NE(currentfile, before);
    ASSERT_GE(currentfile, 0);
    ASSERT_LT(currentfile, 5);
  }
  // From a currentfile past the end of the list, the first draw is taken.
  currentfile = 7;
  randseed = 0;
  EXPECT_EQ(RandomPick(), 0);
  // Seed 1 proves a single draw, since a second would leave 134775814.
  EXPECT_EQ(randseed, 1u);
}

// Playing and newfile are separate results: when the list ends without repeat, the first entry is
// loaded and newfile set, yet Playing drops to 0.
TEST_F(TrackSelect, EndOfTrackRule) {
  struct Case {
    const char* name;
    uint8_t loop;
    int8_t from_playlist;
    int entries, current;
    int8_t playing_after;
    int16_t newfile_after;
    int current_after;  // and its entry in filename; -1: the start track stays
  } cases[] = {
      {"start track repeats", 1, 0, 3, 1, 1, 1, -1},
      {"start track stops", 0, 0, 3, 1, 0, 0, -1},
      {"loop 2 is no repeat of the start track", 2, 0, 3, 1, 0, 0, -1},
      {"in order the next entry", 0, 1, 3, 1, 1, 1, 2},
      {"last entry stops with the first current", 0, 1, 3, 2, 0, 1, 0},
      {"last entry with repeat starts the first", 1, 1, 3, 2, 1, 1, 0},
      {"loop 2 repeats the list", 2, 1, 3, 2, 1, 1, 0},
      {"empty playlist stops", 0, 1, 0, 4, 0, 0, -1},
      {"past the end after deletions", 0, 1, 3, 5, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Playlist(c.entries, c.current);
    // Must follow Playlist, which sets fromplaylist to 1 and would undo the case's value.
    fromplaylist = c.from_playlist;
    loop = c.loop;
    EndOfTrack();
    EXPECT_EQ(Playing, c.playing_after);
    EXPECT_EQ(newfile, c.newfile_after);
    if (c.current_after < 0) {
      EXPECT_EQ(currentfile, c.current);
      EXPECT_STREQ(filename, kStartTrack);
      EXPECT_STREQ(showfilename, "first.mp3");
    } else {
      EXPECT_EQ(currentfile, c.current_after);
      EXPECT_EQ(filename, Entry(c.current_after));
      EXPECT_EQ(showfilename, Shown(c.current_after));
    }
  }
}

// An index past the list is brought back to an end of it: with 3 entries and current 5, previous
// gives 2, not 4, and next gives 0, not 6.
TEST_F(TrackSelect, PreviousAndNext) {
  struct Case {
    const char* name;
    void (*key)();
    int8_t from_playlist;
    int entries, current;
    int8_t playing;
    int current_after;  // -1: nothing changes
  } cases[] = {
      {"previous at the first wraps to the last", PrevTrack, 1, 5, 0, 1, 4},
      {"next at the last wraps to the first", NextTrack, 1, 5, 4, 1, 0},
      {"previous in the middle", PrevTrack, 1, 5, 3, 1, 2},
      {"next in the middle", NextTrack, 1, 5, 3, 1, 4},
      {"previous after deletions goes to the last", PrevTrack, 1, 3, 5, 1, 2},
      {"previous just past the end goes to the last", PrevTrack, 1, 3, 3, 1, 2},
      {"next after deletions goes to the first", NextTrack, 1, 3, 5, 1, 0},
      {"previous while stopped", PrevTrack, 1, 5, 2, 0, 1},
      {"next while stopped", NextTrack, 1, 5, 2, 0, 3},
      {"previous on the start track", PrevTrack, 0, 5, 2, 1, -1},
      {"next on the start track", NextTrack, 0, 5, 2, 1, -1},
      {"previous with every entry deleted", PrevTrack, 1, 0, 2, 1, -1},
      {"next with every entry deleted", NextTrack, 1, 0, 2, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // Past the list the slots are empty, as the start-up zero-fill and
    // deletions leave them.
    Playlist(c.entries, c.current);
    fromplaylist = c.from_playlist;
    Playing = c.playing;
    c.key();
    EXPECT_EQ(Playing, c.playing) << "skipping neither starts nor stops";
    if (c.current_after < 0) {
      EXPECT_EQ(currentfile, c.current);
      // Zero here means that a key with nothing to skip to requests no switch.
      EXPECT_EQ(newfile, 0);
      EXPECT_STREQ(filename, kStartTrack);
    } else {
      EXPECT_EQ(currentfile, c.current_after);
      EXPECT_EQ(newfile, 1);
      EXPECT_EQ(filename, Entry(c.current_after));
      EXPECT_EQ(showfilename, Shown(c.current_after));
    }
  }
}

// The slot holds kPathSize letters and no terminator. The copy has to stop at kPathSize - 1
// characters, because one more would push the terminator past the end of filename. Previous from
// entry 0 wraps to slot 2 and so reaches it.
TEST_F(TrackSelect, AFullSlotStillGivesATerminatedPath) {
  Playlist(3, 0);
  std::memset(Slot(2), 'a', kPathSize);
  PrevTrack();
  EXPECT_EQ(currentfile, 2);
  EXPECT_EQ(std::strlen(filename), kPathSize - 1);
  EXPECT_EQ(newfile, 1);
}

}  // namespace
}  // namespace plinkor::test
