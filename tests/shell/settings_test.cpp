// The settings file: its bytes as written, what loading makes of good,
// short and oversized files, and a round trip, on a temporary drive 0.
#include "shell/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/memory.h"
#include "host/firmware/files.h"
#include "host/firmware/firmware.h"
#include "shell/state.h"
#include "tests/support/file_contents.h"
#include "tests/support/player_state.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char* kStartTrack = "0:\\start.mp3";

// The bytes of one entry: L (little-endian) and the path with its zero.
Bytes Entry(const std::string& path) {
  // The stored length counts the final zero: "0:\a.mp3" has 8 characters, so L is 9 and the bytes
  // are 09 00; 255 characters give 256, stored as 00 01.
  const auto len = path.size() + 1;
  Bytes out{static_cast<uint8_t>(len & 0xFF), static_cast<uint8_t>(len >> 8)};
  out.insert(out.end(), path.begin(), path.end());
  out.push_back(0);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The members stand in the order of the file's last four bytes, so {1, 16, 0, 3} is stored as 01
// 10 00 03.
struct Switches {
  uint8_t loop, softvol, random, volume;
  bool operator==(const Switches&) const = default;
};
constexpr Switches kDefaults{0, 1, 0, 2};

// GoogleTest calls this to print a failed comparison. The unary plus turns each uint8_t into an
// int; without it the value would be written as a character.
void PrintTo(const Switches& s, std::ostream* out) {
  *out << "{loop " << +s.loop << ", SoftVol " << +s.softvol << ", randomplay " << +s.random
       << ", Volume " << +s.volume << "}";
}

// Gives each test a drive 0 of its own and a playlist store. StartUp may be called again inside a
// test, and the table-driven tests do so to begin each row from the same state.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests run side by side out of each other's folders;
    // a leftover folder of the same name is cleared first.
    drive_ = fs::path(::testing::TempDir()) /
             ("plinkor-settings-" + std::to_string(::getpid()) + "-" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(drive_);
    fs::create_directories(drive_ / "Zbin");
    host::fw::boot({.drives = {{0, drive_}}});
    ResetPlayerState();
    files = static_cast<char*>(fw_alloc(kFilesSize));
    StartUp();
  }
  // As start-up leaves things before loading: the store's 128 slots zeroed,
  // slot 0 the start track, no entries, the defaults set, no file.
  void StartUp() {
    fw_zero(files, kMaxFiles * kPathSize);
    SetSlot(0, kStartTrack);
    numfiles = 0;
    Set(kDefaults);
    // Takes away the name alone: if it is a link, the file it points to stays. A missing file is
    // no error.
    fs::remove(File());
  }
  void TearDown() override {
    fw_free(files);
    fs::remove_all(drive_);
  }

  fs::path File() const { return drive_ / "Zbin" / "Plinkor.dat"; }
  void WriteFile(const Bytes& bytes) const {
    std::ofstream out(File(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  Bytes ReadFile() const { return plinkor::test::ReadBytes(File()); }

  static char* Slot(int i) { return files + static_cast<uint32_t>(i) * kPathSize; }
  static std::string SlotText(int i) { return std::string(Slot(i)); }
  // Takes at most kPathSize - 1 characters, to leave room for the zero in the slot. Bytes after
  // that zero keep their old values.
  static void SetSlot(int i, const std::string& text) {
    text.copy(Slot(i), text.size());
    Slot(i)[text.size()] = 0;
  }
  static Switches Current() {
    return {loop, static_cast<uint8_t>(SoftVol), static_cast<uint8_t>(randomplay), Volume};
  }
  static void Set(const Switches& s) {
    loop = s.loop;
    SoftVol = static_cast<int8_t>(s.softvol);
    randomplay = static_cast<int8_t>(s.random);
    Volume = s.volume;
  }

  fs::path drive_;
};

// The layout is a count byte, the entries, then the four switches, so the first row has 1 + (2 +
// 9) + 4 = 16 bytes. The empty playlist takes five, because slot 0 holds the start track but
// numfiles is 0. An empty path still costs its length and its zero, 01 00 00.
TEST_F(Settings, SavesTheExpectedBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    Switches switches;
    Bytes expected;
  } cases[] = {
      {"one entry, repeat, quiet, volume 3",
       {"0:\\a.mp3"},
       {1, 16, 0, 3},
       {0x01, 0x09, 0x00, 0x30, 0x3A, 0x5C, 0x61, 0x2E, 0x6D, 0x70, 0x33, 0x00, 0x01, 0x10, 0x00,
        0x03}},
      {"empty playlist", {}, kDefaults, {0x00, 0x00, 0x01, 0x00, 0x02}},
      {"an empty path", {""}, kDefaults, {0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02}},
      {"a 255-character path",
       {std::string(255, 'p')},
       kDefaults,
       Concat({{0x01, 0x00, 0x01}, Bytes(255, 'p'), {0x00, 0x00, 0x01, 0x00, 0x02}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartUp();
    numfiles = static_cast<uint8_t>(c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) SetSlot(static_cast<int>(i), c.entries[i]);
    Set(c.switches);
    SaveParams();
    EXPECT_EQ(ReadFile(), c.expected);
    EXPECT_EQ(host::fw::open_file_count(), 0u);
  }
}

// The old file has 100 bytes and the new one 5, so anything left of the old would follow the
// switches.
TEST_F(Settings, SaveReplacesAnOldLongerFile) {
  WriteFile(Bytes(100, 0x33));
  numfiles = 0;
  SaveParams();
  EXPECT_EQ(ReadFile(), (Bytes{0x00, 0x00, 0x01, 0x00, 0x02}));
}

TEST_F(Settings, RoundTripKeepsPlaylistAndSwitches) {
  // The entries cover an empty path in the middle, a percent sign, a full 255 characters (3 + 252)
  // and a repeated track, which is kept as an entry of its own.
  const std::vector<std::string> entries = {"0:\\Music\\song.mp3", "", "4:\\50%.mp3",
                                            std::string("1:\\") + std::string(252, 'x'),
                                            "0:\\Music\\song.mp3"};
  for (std::size_t i = 0; i < entries.size(); ++i) SetSlot(static_cast<int>(i), entries[i]);
  numfiles = static_cast<uint8_t>(entries.size());
  const Switches stored{3, 7, 2, 200};  // values only a damaged file brings, kept as they are
  Set(stored);
  SaveParams();

  fw_zero(files, kMaxFiles * kPathSize);
  numfiles = 0;
  Set(kDefaults);
  LoadParams();
  EXPECT_EQ(numfiles, entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(SlotText(static_cast<int>(i)), entries[i]) << "slot " << i;
  EXPECT_EQ(Current(), stored);
  EXPECT_EQ(host::fw::open_file_count(), 0u);
}

// Loading a complete file, well formed or breaking the store's limits.
TEST_F(Settings, LoadsWhatFits) {
  // Braces make this one byte with the value 200, the count, and not 200 bytes.
  Bytes two_hundred{200};
  for (int i = 0; i < 200; ++i) {
    const Bytes e = Entry("0:\\t" + std::to_string(i) + ".mp3");
    two_hundred.insert(two_hundred.end(), e.begin(), e.end());
  }
  // The loader keeps 128 entries but has to get past the other 72 to find these four switches.
  two_hundred.insert(two_hundred.end(), {1, 16, 1, 4});

  Bytes long_entry{2, 0x2C, 0x01};  // L = 300: 299 characters and the zero
  const std::string long_path = "0:\\" + std::string(296, 'l');
  long_entry.insert(long_entry.end(), long_path.begin(), long_path.end());
  long_entry.push_back(0);
  // A slot takes 255 characters of the long path. The other 44 and the zero have to be passed
  // over, or the second entry's length would be read from the middle of the path.
  long_entry = Concat({long_entry, Entry("0:\\b.mp3"), {1, 16, 1, 4}});

  // The rows without a final zero show that a complete entry is ended all the same: abcd goes over
  // 0:\start.mp3, and without a new zero slot 0 would read abcdtart.mp3.
  struct Case {
    const char* name;
    Bytes file;
    uint8_t numfiles;
    std::vector<std::pair<int, std::string>> slots;  // slot index, text expected there
    Switches switches;
  } cases[] = {
      {"the 16-byte example",
       {0x01, 0x09, 0x00, 0x30, 0x3A, 0x5C, 0x61, 0x2E, 0x6D, 0x70, 0x33, 0x00, 0x01, 0x10, 0x00,
        0x03},
       1,
       {{0, "0:\\a.mp3"}},
       {1, 16, 0, 3}},
      {"slot 0 replaced",
       Concat({{1}, Entry("0:\\b.mp3"), {0, 1, 0, 2}}),
       1,
       {{0, "0:\\b.mp3"}},
       kDefaults},
      {"no entries", {0, 1, 16, 1, 0}, 0, {{0, kStartTrack}, {1, ""}}, {1, 16, 1, 0}},
      {"200 entries", two_hundred, 128, {{0, "0:\\t0.mp3"}, {127, "0:\\t127.mp3"}}, {1, 16, 1, 4}},
      {"an entry of L = 300",
       long_entry,
       2,
       {{0, long_path.substr(0, 255)}, {1, "0:\\b.mp3"}},
       {1, 16, 1, 4}},
      {"an entry with no final zero",
       {1, 4, 0, 'a', 'b', 'c', 'd', 0, 16, 0, 3},
       1,
       {{0, "abcd"}},
       {0, 16, 0, 3}},
      {"256 characters with no final zero",
       Concat({{1, 0x00, 0x01}, Bytes(256, 'z'), {1, 1, 1, 1}}),
       1,
       {{0, std::string(255, 'z')}},
       {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartUp();
    // The slots past the playlist's 128 must stay as they are.
    fw_zero(files + kMaxFiles * kPathSize, kFilesSize - kMaxFiles * kPathSize);
    // Stands in slot 128, where entry 128 of the 200 would land if the limit were missed.
    const char kMark = 'Q';
    Slot(128)[0] = kMark;
    WriteFile(c.file);
    LoadParams();
    EXPECT_EQ(numfiles, c.numfiles);
    for (const auto& [slot, text] : c.slots) EXPECT_EQ(SlotText(slot), text) << "slot " << slot;
    EXPECT_EQ(Current(), c.switches);
    EXPECT_EQ(Slot(128)[0], kMark);
    for (int i = 0; i < static_cast<int>(kMaxFiles); ++i)
      EXPECT_EQ(Slot(i)[kPathSize - 1], 0) << "slot " << i << " ends without a zero";
    EXPECT_EQ(host::fw::open_file_count(), 0u);
  }
}

// A file that ends early: every field it does not reach keeps its value.
TEST_F(Settings, ShortFileKeepsWhatItDoesNotReach) {
  // 2 entries: 0:\a.mp3 (bytes 1-11), 1:\bc.mp3 (12-23), then the switches (24-27).
  const Bytes full = Concat({{2}, Entry("0:\\a.mp3"), Entry("1:\\bc.mp3"), {1, 16, 1, 4}});
  // The lengths in the table below are counted from this layout, 1 + 11 + 12 + 4 bytes, so a
  // change to the entries stops the test here.
  ASSERT_EQ(full.size(), 28u);
  // The count comes from the first byte, so numfiles is 2 even when no entry follows. With 7
  // bytes, one of count and two of length leave four of path: 0:\a goes over 0:\s and the old tail
  // stays, giving 0:\atart.mp3. Slot 1 was zeroed, so a part of its path ends by itself.
  struct Case {
    std::size_t length;
    uint8_t numfiles;
    std::string slot0, slot1;
    Switches switches;
  } cases[] = {
      {0, 0, kStartTrack, "", kDefaults},
      {1, 2, kStartTrack, "", kDefaults},
      {2, 2, kStartTrack, "", kDefaults},             // half a length
      {3, 2, kStartTrack, "", kDefaults},             // a length, no path
      {7, 2, "0:\\atart.mp3", "", kDefaults},         // four bytes of the path over the old one
      {12, 2, "0:\\a.mp3", "", kDefaults},            // entry 0 whole
      {18, 2, "0:\\a.mp3", "1:\\b", kDefaults},       // part of entry 1
      {24, 2, "0:\\a.mp3", "1:\\bc.mp3", kDefaults},  // the entries, no switch
      {25, 2, "0:\\a.mp3", "1:\\bc.mp3", {1, 1, 0, 2}},
      {26, 2, "0:\\a.mp3", "1:\\bc.mp3", {1, 16, 0, 2}},
      {27, 2, "0:\\a.mp3", "1:\\bc.mp3", {1, 16, 1, 2}},
      {28, 2, "0:\\a.mp3", "1:\\bc.mp3", {1, 16, 1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "the first " << c.length << " bytes");
    StartUp();
    WriteFile(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.length)));
    LoadParams();
    EXPECT_EQ(numfiles, c.numfiles);
    EXPECT_EQ(SlotText(0), c.slot0);
    EXPECT_EQ(SlotText(1), c.slot1);
    EXPECT_EQ(Current(), c.switches);
    EXPECT_EQ(host::fw::open_file_count(), 0u);
  }
}

// With the folder missing, LoadParams leaves the start-up values alone and SaveParams does not
// create the folder. numfiles is set to 1 in between so that there is an entry to save.
TEST_F(Settings, WithoutZbinNothingIsReadOrWritten) {
  fs::remove_all(drive_ / "Zbin");
  LoadParams();
  EXPECT_EQ(numfiles, 0);
  EXPECT_EQ(SlotText(0), kStartTrack);
  EXPECT_EQ(Current(), kDefaults);

  numfiles = 1;
  SaveParams();
  EXPECT_FALSE(fs::exists(drive_ / "Zbin"));
  EXPECT_EQ(host::fw::open_file_count(), 0u);
}

// However saving fails (the new file cannot be made, a write goes short, the
// disk fills, the rename is refused), the old file stays as it was, and no
// half-written new one is left beside it.
TEST_F(Settings, EveryFailureLeavesTheOldFile) {
  const Bytes old = Concat({{1}, Entry("0:\\old.mp3"), {1, 16, 1, 4}});
  struct Case {
    const char* name;
    void (*fail)();
  };
  // With two entries the writes go: 1 the count, 2 and 3 the first entry's length and path, 4 and
  // 5 the second's, 6 the switches. Each entry takes 2 + 256 = 258 bytes, so 300 bytes run out 39
  // bytes into the second path (1 + 258 + 2 = 261), and 519 leave room for two of the four
  // switches.
  static const Case kCases[] = {
      {"the create fails", [] { host::fw::fail_next(host::fw::Operation::open, "Zbin"); }},
      {"the count's write fails", [] { host::fw::fail_nth(host::fw::Operation::write, 1); }},
      {"an entry's length fails", [] { host::fw::fail_nth(host::fw::Operation::write, 4); }},
      {"an entry's path fails", [] { host::fw::fail_nth(host::fw::Operation::write, 5); }},
      {"the switches fail", [] { host::fw::fail_nth(host::fw::Operation::write, 6); }},
      {"the disk fills inside an entry", [] { host::fw::fill_disk(300); }},
      {"the disk fills at the switches", [] { host::fw::fill_disk(1 + 2 * (2 + 256) + 2); }},
      {"the rename fails", [] { host::fw::fail_next(host::fw::Operation::rename, "Plinkor"); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StartUp();
    WriteFile(old);
    numfiles = 2;
    SetSlot(0, "0:\\" + std::string(252, 'a'));
    SetSlot(1, "0:\\" + std::string(252, 'b'));
    // Armed last, so that it is SaveParams that meets the failure, and cleared before the results
    // are read.
    c.fail();
    SaveParams();
    host::fw::clear_failures();
    EXPECT_EQ(ReadFile(), old);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(drive_ / "Zbin"))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Plinkor.dat"});
    EXPECT_EQ(host::fw::open_file_count(), 0u);
  }
}

// The file saved is a file of its own: a link at its name is replaced, not
// written through, and a second name keeps the old data.
TEST_F(Settings, SaveReplacesALinkAtTheName) {
  const fs::path other = drive_ / "other.dat";
  std::ofstream(other) << "not settings";
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "second name" : "link");
    // StartUp removes the link of the pass before but not other.dat, so both passes begin with the
    // same target.
    StartUp();
    if (hard) {
      fs::create_hard_link(other, File());
    } else {
      fs::create_symlink(other, File());
    }
    SaveParams();
    EXPECT_FALSE(fs::is_symlink(File()));
    EXPECT_EQ(ReadFile(), (Bytes{0x00, 0x00, 0x01, 0x00, 0x02}));
    // Writing through either kind of link would have changed this text.
    EXPECT_EQ(plinkor::test::ReadAll(other), "not settings");
  }
}

}  // namespace
}  // namespace plinkor::test
