// The folder search: natural order, what a pattern lists, the name in the
// 372-byte record, and one search per record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/folders.h"
#include "firmware/memory.h"
#include "host/firmware/firmware.h"
#include "host/firmware/folders.h"
#include "host/firmware/trace.h"
#include "tests/host/firmware/helpers.h"

namespace host::fw {
namespace {

using test::fault_of;

// The same pair is asked both ways round in several rows, so an answer that ignored the order of
// its arguments would fail. Digit runs compare by value and letters without regard to case; the
// raw bytes settle a tie.
TEST(NaturalOrder, ComparesAsPeopleSortNames) {
  struct Case {
    const char* a;
    const char* b;
    // What natural_less(a, b) must return; false also covers equal names, as in the row "a", "a".
    bool less;
  };
  // The twenty-digit row holds numbers too large for 64 bits, so digit runs can't be compared by
  // converting them to such an integer. In the last row the accented letter starts with byte 0xC3,
  // which sorts after 'Z'.
  static const Case kCases[] = {
      {"track 2", "track 10", true},
      {"track 10", "track 2", false},
      {"9", "10", true},
      {"apple", "Banana", true},
      {"Apple", "banana", true},
      {"B", "a", false},
      {"A", "a", true},  // equal but for case: the raw bytes decide
      {"a", "A", false},
      {"x007", "x7", true},  // equal by value: the raw bytes decide
      {"x7", "x007", false},
      {"x7", "x008", true},
      {"99999999999999999999", "100000000000000000000", true},
      {"file1b", "file1a", false},
      {"ab", "abc", true},
      {"a", "a", false},
      {"1", "a", true},
      {"Zbin", "\xC3\xA9t\xC3\xA9", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_EQ(natural_less(c.a, c.b), c.less);
  }
}

// Maps drive 0 to a real folder tree that is built afresh for each test. No other drive is set,
// which the "7:" pattern relies on.
class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means the temporary folder could not be made. Going on would write the files
    // below relative to the current folder.
    ASSERT_FALSE(root.path().empty());
    for (const char* name : {"track 10.mp3", "Track 2.mp3", "track 1.mp3", "b.mp3", "A.mp3",
                             "notes", "Live/x.mp3", ".hidden.mp3", ".cache/x.mp3", "we\\ird.mp3"}) {
      root.write(std::string("d0/Music/") + name, "");
    }
    // A hidden file at the top of the drive, so listing "0:\\*.*" must leave it out and give just
    // Empty and Music.
    root.write("d0/.profile", "");
    // Made directly, because root.write would put a file in it.
    std::filesystem::create_directories(root.path() / "d0/Empty");
    config.drives[0] = root.path() / "d0";
    reset_memory(config);
    reset_files(config);
    reset_folders(config);
  }
  // The sink goes first: the one set by TracesEveryCall refers to a local vector that no longer
  // exists here.
  void TearDown() override {
    set_trace_sink({});
    reset_folders({});
    reset_files({});
    reset_memory({});
  }

  // Every name a search with `pattern` hands out, in order.
  static std::vector<std::string> list(const char* pattern) {
    auto* entry = static_cast<FolderEntry*>(fw_alloc(sizeof(FolderEntry)));
    fw_zero(entry, sizeof(FolderEntry));
    int32_t err = 0;
    std::vector<std::string> names;
    // A search that finds nothing returns something other than 1 at once, so a missing folder or
    // drive gives an empty list, just like a mask without matches.
    for (int32_t found = fw_find_first(entry, pattern, &err); found == 1;
         found = fw_find_next(entry, &err)) {
      // The name is copied out because the next call reuses the same record.
      names.emplace_back(entry->name);
    }
    fw_find_close(entry, &err);
    fw_free(entry);
    return names;
  }

  test::TempFolder root;
  Config config;
};

TEST_F(Folders, ListsEntriesInNaturalOrder) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* pattern;
    Names names;
  };
  // "*.*" also lists Live and notes, which have no dot, and ".MP3" finds ".mp3". The ".." row must
  // stay empty although the folder above d0 exists.
  const Case cases[] = {
      {"0:\\Music\\*.*",
       {"A.mp3", "b.mp3", "Live", "notes", "track 1.mp3", "Track 2.mp3", "track 10.mp3"}},
      {"0:\\*.*", {"Empty", "Music"}},
      {"0:\\Music\\*.MP3", {"A.mp3", "b.mp3", "track 1.mp3", "Track 2.mp3", "track 10.mp3"}},
      {"0:\\Music\\?rack *", {"track 1.mp3", "Track 2.mp3", "track 10.mp3"}},
      // Names beginning with '.' stay hidden, as in a file manager, even
      // from a mask that would match them.
      {"0:\\Music\\.*", {}},
      {"0:\\Music\\*hidden*", {}},
      // So do names holding a backslash, which no handset path can name.
      {"0:\\Music\\we*", {}},
      {"0:\\Empty\\*.*", {}},
      {"0:\\Missing\\*.*", {}},
      {"0:\\Music\\b.mp3\\*.*", {}},
      {"0:\\..\\*.*", {}},
      {"7:\\*.*", {}},
      {"0:*.*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(list(c.pattern), c.names);
  }
}

TEST_F(Folders, RecordHoldsTheNameFromByte169) {
  struct Case {
    const char* name;
    std::string file;
    std::string shown;
  };
  // With 201 bytes before it, the two-byte character would end at byte 203, one past the limit of
  // 202, so it is dropped whole and the "z" after it goes too.
  const std::string a201(201, 'a');
  const Case cases[] = {
      {"short", "song.mp3", "song.mp3"},
      {"cut to 202 bytes", std::string(250, 'n'), std::string(202, 'n')},
      {"cut before a split character", a201 + "\xC3\xA9" + "z", a201},
      {"fits exactly", std::string(202, 'f'), std::string(202, 'f')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The search takes the first entry it finds, so the previous case's file must be gone.
    std::filesystem::remove_all(root.path() / "d0/One");
    root.write("d0/One/" + c.file, "");
    auto* record = static_cast<uint8_t*>(fw_alloc(372));
    fw_zero(record, 372);
    // Starts at a value other than 0, so the check below proves that the call wrote it.
    int32_t err = -1;
    ASSERT_EQ(fw_find_first(reinterpret_cast<FolderEntry*>(record), "0:\\One\\*.*", &err), 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(std::count(record, record + 169, 0), 169);
    EXPECT_EQ(reinterpret_cast<const char*>(record + 169), c.shown);
    // After the name the record is zero to its end: 372 - 169 - 8 = 195 bytes for "song.mp3", and
    // for a 202-byte name just the terminator.
    EXPECT_EQ(std::count(record + 169 + c.shown.size(), record + 372, 0),
              372 - 169 - static_cast<long>(c.shown.size()));
    fw_find_close(reinterpret_cast<FolderEntry*>(record), &err);
    fw_free(record);
  }
}

// Steps two open searches in turn; a single shared position would make one skip or repeat names of
// the other.
TEST_F(Folders, EachRecordKeepsItsOwnSearch) {
  FolderEntry music{};
  FolderEntry top{};
  int32_t err = 0;
  ASSERT_EQ(fw_find_first(&music, "0:\\Music\\*.*", &err), 1);
  ASSERT_EQ(fw_find_first(&top, "0:\\*.*", &err), 1);
  EXPECT_STREQ(music.name, "A.mp3");
  EXPECT_STREQ(top.name, "Empty");
  EXPECT_EQ(fw_find_next(&music, &err), 1);
  EXPECT_EQ(fw_find_next(&top, &err), 1);
  EXPECT_STREQ(music.name, "b.mp3");
  EXPECT_STREQ(top.name, "Music");
  EXPECT_EQ(fw_find_next(&top, &err), 0);
  EXPECT_NE(err, 0);
  fw_find_close(&music, &err);
  // Music still has names left, so the 0 comes from the close and not from reaching the end.
  EXPECT_EQ(fw_find_next(&music, &err), 0);
  EXPECT_EQ(fw_find_next(&top, &err), 0);
  fw_find_close(&top, &err);
}

TEST_F(Folders, RecordMustHoldItsWholeSize) {
  // At 200 bytes the block reaches past the start of the name at 169, yet the call must fault
  // because it checks for the full 372.
  void* small = fw_alloc(200);
  int32_t err = 0;
  EXPECT_EQ(fault_of([&] { fw_find_first(static_cast<FolderEntry*>(small), "0:\\*.*", &err); }),
            "find_first (0x6B): 372 bytes at @1 run past the end of @1 (200 bytes)");
}

TEST_F(Folders, TracesEveryCall) {
  std::vector<std::string> lines;
  // Fixes the time that begins each traced line at 0.
  set_now_us(0);
  set_trace_sink([&](std::string_view line) { lines.emplace_back(line); });
  FolderEntry entry{};
  int32_t err = 0;
  fw_find_first(&entry, "0:\\*.*", &err);
  fw_find_next(&entry, &err);
  fw_find_next(&entry, &err);
  fw_find_close(&entry, &err);
  // Pointers are traced as "*", and a backslash in the pattern is traced doubled. The folder has
  // two entries, so the second find_next gives 0.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "0 0x6B find_first * \"0:\\\\*.*\" * = 1",
                       "0 0x6C find_next * * = 1",
                       "0 0x6C find_next * * = 0",
                       "0 0x6D find_close * *",
                   }));
}

}  // namespace
}  // namespace host::fw
