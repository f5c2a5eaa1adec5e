// A save or a rip that cannot be written, as a user meets one: a read-only
// drive, a folder standing at the settings' new name, drive 0 gone while the
// player runs, a read-only music folder. The run says in one line what was
// not saved and ends with status 3; what stood on the disk stays as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using plinkor::test::ProgramFolder;
using plinkor::test::ShellQuoted;

constexpr const char* kRipKeys =
    "soft-right; down; down; select; wait 200ms; soft-right; wait idle";

// One entry, 0:\Music\a.mp3, and the default switches.
const std::string kOldSettings(
    "\x01\x0f\x00"
    "0:\\Music\\a.mp3\x00\x00\x01\x00\x02",
    22);

struct Ended {
  int status;
  std::vector<std::string> lines;  // of the standard error
};

// Runs plinkor in a mount namespace of its own, after `setup` (shell
// commands in the run's folder, which may mount there); nothing when this
// machine cannot make the namespace.
std::optional<Ended> RunWith(const ProgramFolder& folder, const std::string& setup,
                             const std::vector<std::string>& args) {
  if (plinkor::test::Shell("unshare -rm true").status != 0) return std::nullopt;
  const std::string script = "set -e; cd " + ShellQuoted(folder.path()) + "; " + setup +
                             "; set +e; " + folder.Command(args);
  const auto result = plinkor::test::Shell("unshare -rm sh -c " + ShellQuoted(script));
  return Ended{result.status, plinkor::test::SplitLines(folder.Err())};
}

struct Case {
  const char* name;
  const char* setup;  // in the run's folder; drive 0 is d0, drive 2 music
  bool rip;
  const char* says;   // the line's start
  const char* names;  // the file it names, in the run's folder
  const char* why;
};

class LostSaves : public ::testing::TestWithParam<Case> {};

TEST_P(LostSaves, SayWhatWasNotSavedAndEndWithStatus3) {
  const Case& c = GetParam();
  ProgramFolder folder;
  fs::create_directories(folder.path() / "d0" / "Zbin");
  fs::create_directories(folder.path() / "music");
  fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-16000-mono.mp3",
                folder.path() / "music" / "song.mp3");
  folder.Write("d0/Zbin/Plinkor.dat", kOldSettings);
  std::vector<std::string> args = {"--headless", "--drive", "0=d0", "--drive", "2=music"};
  if (c.rip) args.insert(args.end(), {"--keys", kRipKeys});
  args.push_back("2:\\song.mp3");
  const auto run = RunWith(folder, c.setup, args);
  if (!run) GTEST_SKIP() << "no mount namespace on this machine";
  EXPECT_EQ(run->status, 3);
  ASSERT_EQ(run->lines.size(), 1u) << folder.Err();
  const std::string& line = run->lines[0];
  EXPECT_TRUE(line.starts_with(std::string("plinkor: ") + c.says)) << line;
  EXPECT_NE(line.find((folder.path() / c.names).string()), std::string::npos) << line;
  EXPECT_NE(line.find(c.why), std::string::npos) << line;
  // The settings that were there stay whole.
  const fs::path settings = folder.path() / "d0" / "Zbin" / "Plinkor.dat";
  EXPECT_EQ(plinkor::test::ReadAll(settings), kOldSettings);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LostSaves,
    ::testing::Values(Case{"ReadOnlyDrive0", "mount --bind d0 d0; mount -o remount,bind,ro d0",
                           false, "the settings were not saved: cannot create",
                           "d0/Zbin/Plinkor.new", "Read-only file system"},
                      Case{"AFolderAtTheNewName", "mkdir d0/Zbin/Plinkor.new", false,
                           "the settings were not saved: cannot create", "d0/Zbin/Plinkor.new",
                           "a folder stands at that name"},
                      Case{"ReadOnlyMusicFolder",
                           "mount --bind music music; mount -o remount,bind,ro music", true,
                           "the rip was not saved: cannot create", "music/song.mp3.wav",
                           "Read-only file system"}),
    [](const auto& param) { return std::string(param.param.name); });

// Drive 0 taken away while the player runs (a memory stick pulled out): the
// save at the end cannot be made, and the run says so.
TEST(LostSavesLater, Drive0GoneWhileTheRunGoesOn) {
  ProgramFolder folder;
  fs::create_directories(folder.path() / "d0" / "Zbin");
  fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-16000-mono.mp3", folder.path() / "song.mp3");
  const auto run = folder.Start(
      {"--headless", "--realtime", "--drive", "0=d0", "--keys", "wait 1500ms; exit", "song.mp3"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  fs::remove_all(folder.path() / "d0");
  const auto end = run->Wait();
  EXPECT_EQ(end.status, 3);
  const auto lines = plinkor::test::SplitLines(folder.Err());
  ASSERT_EQ(lines.size(), 1u) << folder.Err();
  EXPECT_TRUE(lines[0].starts_with("plinkor: the settings were not saved: cannot create "))
      << lines[0];
  EXPECT_NE(lines[0].find("No such file or directory"), std::string::npos) << lines[0];
}

}  // namespace
