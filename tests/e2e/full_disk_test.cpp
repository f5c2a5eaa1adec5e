// plinkor on a full disk, as a user meets one: the run's drive is a small
// tmpfs of its own (in a mount namespace), filled before the run, and the
// files the program leaves there are what the next run or the user gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"
#include "tests/support/wave_file.h"

namespace {

namespace fs = std::filesystem;
using plinkor::test::ReadAll;
using plinkor::test::ReadBytes;
using plinkor::test::ShellQuoted;
using Bytes = std::vector<uint8_t>;

// The settings on a full drive 0: the run adds 128 long entries, far more
// than the disk holds, and the old file, with its one entry and its
// switches, is what stays; no half-written file is left beside it, and the
// run says what was not saved.
TEST(FullDisk, SavingTheSettingsKeepsTheOldFile) {
  plinkor::test::ProgramFolder folder;
  const fs::path track = folder.path() / "song.mp3";
  fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3", track);
  const Bytes old = {1, 11, 0, '0', ':', '\\', 'o', 'l', 'd', '.', 'm', 'p', '3', 0, 1, 16, 1, 3};
  std::ofstream(folder.path() / "old.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
  const std::string name = std::string(150, 't') + ".mp3";

  const plinkor::test::SmallDisk disk{
      .folder = "d0",
      .size = 256 * 1024,
      .setup = "mkdir Zbin Music; cp ../old.dat Zbin/Plinkor.dat; cp ../song.mp3 Music/" +
               ShellQuoted(name),
      .room = 0,
  };
  // Main menu, "Add files to playlist", drive 0, Music, and its one track
  // added 128 times.
  const auto run = folder.RunOnSmallDisk(
      disk,
      {"--headless", "--drive", "0=d0", "--max-time", "60s", "--keys",
       "soft-right; down; select; select; down; select; down; select x128", track.string()},
      "cp Zbin/Plinkor.dat ../kept.dat; ls -A Zbin > ../zbin.txt");
  if (!run) GTEST_SKIP() << "no mount namespace on this machine for a small disk";
  // The run says that the settings were not saved.
  EXPECT_EQ(run->status, 3) << run->err;
  EXPECT_NE(run->err.find("the settings were not saved: cannot write "), std::string::npos)
      << run->err;
  EXPECT_NE(run->err.find("No space left on device"), std::string::npos) << run->err;
  EXPECT_EQ(ReadBytes(folder.path() / "kept.dat"), old);
  EXPECT_EQ(ReadAll(folder.path() / "zbin.txt"), "Plinkor.dat\n");
}

uint32_t Le32(const Bytes& bytes, std::size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

// A rip of 30 units onto a disk with room for 7 and part of the 8th: the
// rip ends at the write the disk does not take, and the file holds the 7
// whole units under a header that counts them, as the audio tools read it.
TEST(FullDisk, ARipEndsWithTheUnitsOnTheDiskUnderATrueHeader) {
  plinkor::test::ProgramFolder folder;
  fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-44100-mono.mp3", folder.path() / "song.mp3");
  constexpr uint32_t kUnits = 7;
  constexpr uint32_t kHeader = 60;
  constexpr uint32_t kUnitBytes = 8192;
  // 7 units and the header fill 15 pages of the tmpfs; the 16th takes only
  // part of the 8th unit.
  const plinkor::test::SmallDisk disk{
      .folder = "music", .size = 1024 * 1024, .setup = "cp ../song.mp3 .", .room = 16 * 4096};
  const auto run = folder.RunOnSmallDisk(
      disk,
      {"--headless", "--drive", "2=music", "--keys",
       "soft-right; down; down; select; wait 200ms; soft-right; wait idle", "2:\\song.mp3"},
      "cp song.mp3.wav ../kept.wav");
  if (!run) GTEST_SKIP() << "no mount namespace on this machine for a small disk";
  // The run says that the rip is not whole.
  EXPECT_EQ(run->status, 3) << run->err;
  EXPECT_NE(run->err.find("the rip was not saved whole: cannot write "), std::string::npos)
      << run->err;

  const Bytes file = ReadBytes(folder.path() / "kept.wav");
  ASSERT_EQ(file.size(), kHeader + kUnits * kUnitBytes);
  EXPECT_EQ(Le32(file, 56), kUnits * kUnitBytes) << "data size";
  EXPECT_EQ(Le32(file, 4), kUnits * kUnitBytes + kHeader - 8) << "RIFF size";
  EXPECT_EQ(Le32(file, 48), kUnits * 32 * 505) << "sample length";
  const auto wave = plinkor::test::ReadWaveFile(folder.path() / "kept.wav");
  ASSERT_TRUE(wave);
  EXPECT_EQ(wave->rate, 44100);
  EXPECT_EQ(wave->samples.size(), kUnits * 32 * 505);
}

// A capture onto a disk too small for it: the run stops with the one line
// that names the capture, whether the disk fills while samples are gathered
// for the next write or with the last of them, written at the run's end.
TEST(FullDisk, ACaptureThatDoesNotFitIsReported) {
  // The demo track is 44.1 kHz: 88,200 bytes of capture a second, written
  // 128 KiB at a time.
  struct Case {
    const char* name;
    uint64_t room;     // bytes the disk takes
    const char* time;  // of the track played
  } cases[] = {
      // The first write does not fit.
      {"fills while playing", 64 * 1024, "20s"},
      // Four writes (512 KiB) fit, the rest of 6.8 s (600,000 bytes) does not.
      {"fills with the last samples", 560 * 1024, "6800ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plinkor::test::ProgramFolder folder;
    fs::copy_file(fs::path(PLINKOR_FIXTURES) / "demo.mp3", folder.path() / "song.mp3");
    const plinkor::test::SmallDisk disk{
        .folder = "out", .size = 1024 * 1024, .setup = "true", .room = c.room};
    const auto run = folder.RunOnSmallDisk(
        disk, {"--headless", "--max-time", c.time, "--audio-out", "out/a.wav", "song.mp3"},
        "ls -l >&2");
    if (!run) GTEST_SKIP() << "no mount namespace on this machine for a small disk";
    EXPECT_NE(run->status, 0);
    EXPECT_NE(run->err.find("cannot write the audio capture"), std::string::npos) << run->err;
  }
}

}  // namespace
