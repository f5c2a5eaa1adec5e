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

#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using plinkor::test::ShellQuoted;
using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The settings on a full drive 0: the run adds 128 long entries, far more
// than the disk holds, and the old file, with its one entry and its
// switches, is what stays; no half-written file is left beside it.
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
  ASSERT_EQ(run->status, 0) << run->err;
  EXPECT_EQ(ReadBytes(folder.path() / "kept.dat"), old);
  EXPECT_EQ(ReadText(folder.path() / "zbin.txt"), "Plinkor.dat\n");
}

}  // namespace
