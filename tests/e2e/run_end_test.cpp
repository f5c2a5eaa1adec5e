// The ways a run ends before the player is done: a signal, an output that
// cannot be written. Each closes the screen as at power-off (the settings
// file is written, the trace shows the close), says in one line what
// happened, and gives the status of its cause, the same in every mode.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"
#include "tests/support/trace_line.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kLongTrack = fs::path(PLINKOR_FIXTURES) / "demo.mp3";  // 20 s
const fs::path kTrack = fs::path(PLINKOR_FIXTURES) / "rate-44100-mono.mp3";

constexpr int kOutputLost = 3;

class RunEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_.path() / "d0");
    fs::copy_file(kLongTrack, folder_.path() / "long.mp3");
    fs::copy_file(kTrack, folder_.path() / "X.mp3");
  }

  // The screen was closed as at power-off: the close is traced and the
  // settings file written.
  void ExpectClosedAsAtPowerOff() const {
    EXPECT_TRUE(fs::is_regular_file(folder_.path() / "d0" / "Zbin" / "Plinkor.dat"));
    if (fs::exists(folder_.path() / "t.log")) {
      EXPECT_TRUE(CloseTimeMs(ReadTraceFile(folder_.path() / "t.log")).has_value());
    }
  }

  // Waits until the player has painted its screen (the trace shows it).
  bool WaitForPlayer() const {
    for (int i = 0; i < 500; ++i) {
      if (ReadAll(folder_.path() / "t.log").find(" screen.paint ") != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  ProgramFolder folder_;
};

struct SignalCase {
  const char* name;
  int signal;
};

class Signals : public RunEnd, public ::testing::WithParamInterface<SignalCase> {};

// Real time runs, headless and the fallback without a display, take a
// signal as a request to end: 128 + its number, as a shell reports it.
TEST_P(Signals, CloseAsAtPowerOffAndExitWith128PlusTheSignal) {
  struct Mode {
    const char* name;
    std::vector<std::string> args;
  } modes[] = {
      {"headless in real time", {"--headless", "--realtime"}},
      {"without a display", {}},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    fs::remove_all(folder_.path() / "d0" / "Zbin");
    fs::remove(folder_.path() / "t.log");
    std::vector<std::string> args = mode.args;
    args.insert(args.end(),
                {"--drive", "0=d0", "--max-time", "30s", "--trace", "t.log", "long.mp3"});
    const auto child = folder_.Start(args);
    ASSERT_TRUE(WaitForPlayer()) << folder_.Err();
    ASSERT_TRUE(child->Signal(GetParam().signal));
    EXPECT_EQ(child->Wait().status, 128 + GetParam().signal) << folder_.Err();
    ExpectClosedAsAtPowerOff();
    const auto lines = SplitLines(folder_.Err());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(std::string("ended by ") + GetParam().name), std::string::npos)
        << lines.back();
  }
}

INSTANTIATE_TEST_SUITE_P(Each, Signals,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP},
                                           SignalCase{"SIGQUIT", SIGQUIT}),
                         [](const auto& c) { return std::string(c.param.name); });

// Before the run, a signal ends the program as it ends any: here the trace
// waits for a reader of its FIFO that never comes.
TEST_F(RunEnd, ASignalBeforeTheRunEndsTheProgramAtOnce) {
  ASSERT_EQ(Shell("mkfifo " + ShellQuoted((folder_.path() / "t.fifo").string())).status, 0);
  const auto child = folder_.Start({"--headless", "--trace", "t.fifo", "X.mp3"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(child->Signal(SIGTERM));
  const ChildEnd end = child->Wait(std::chrono::seconds(10));
  EXPECT_FALSE(end.timed_out) << "still running";
  EXPECT_EQ(end.status, std::nullopt);
  EXPECT_EQ(end.signal, SIGTERM);
}

// A signal while the player reads through gigabytes without a frame (a
// track of a few frames and then 8 GiB of nothing, a sparse file) acts
// within a moment: the reads end, and the run ends as at power-off. The
// scan alone would take many seconds; the wait is the test's bound, not a
// measure.
TEST_F(RunEnd, ASignalActsWhileTheTrackIsScannedForAFrame) {
  const fs::path track = folder_.path() / "huge.mp3";
  fs::copy_file(kTrack, track);
  fs::resize_file(track, uintmax_t{8} << 30);
  struct Mode {
    const char* name;
    std::vector<std::string> args;
  } modes[] = {
      {"headless", {"--headless"}},
      {"headless in real time", {"--headless", "--realtime"}},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    std::vector<std::string> args = mode.args;
    args.insert(args.end(), {"--drive", "0=d0", "huge.mp3"});
    const auto child = folder_.Start(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(child->Signal(SIGTERM));
    const ChildEnd end = child->Wait(std::chrono::seconds(4));
    EXPECT_FALSE(end.timed_out) << "still running";
    EXPECT_EQ(end.status, 128 + SIGTERM) << folder_.Err();
  }
}

struct LostCase {
  const char* name;
  std::vector<std::string> args;
  const char* says;  // in the one line on stderr
  bool started;      // the player ran (and saved its settings)
};

class LostOutputs : public RunEnd, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostOutputs, EndTheRunWithStatus3) {
  std::vector<std::string> args = {"--headless", "--drive", "0=d0", "--trace", "t.log"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  args.push_back("X.mp3");
  const ProgramResult result = folder_.Run(args);
  EXPECT_EQ(result.status, kOutputLost) << result.err;
  const auto lines = SplitLines(result.err);
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_NE(lines[0].find(GetParam().says), std::string::npos) << lines[0];
  if (GetParam().started) ExpectClosedAsAtPowerOff();
}

INSTANTIATE_TEST_SUITE_P(
    Each, LostOutputs,
    ::testing::Values(LostCase{"ShotStep",
                               {"--keys", "wait 100ms; shot no/such/s.png; wait 5s"},
                               "cannot write the screenshot no/such/s.png",
                               true},
                      LostCase{"ScreenshotAtTheEnd",
                               {"--keys", "exit", "--screenshot", "no/such/s.png"},
                               "cannot write the screenshot no/such/s.png",
                               true},
                      LostCase{"CaptureThatCannotBeOpened",
                               {"--audio-out", "no/such/a.wav"},
                               "cannot write the audio capture no/such/a.wav",
                               false},
                      LostCase{"CaptureOnAFullDevice",
                               {"--audio-out", "/dev/full"},
                               "cannot write the audio capture /dev/full: No space left on device",
                               false}),
    [](const auto& c) { return std::string(c.param.name); });

// The command that runs plinkor in `folder` as ProgramFolder::Run does,
// after `before`, its status echoed last as "status=N".
std::string Command(const ProgramFolder& folder, const std::string& before,
                    const std::vector<std::string>& args) {
  std::string command = "cd " + ShellQuoted(folder.path().string()) + " && " + before +
                        " HOME=" + ShellQuoted((folder.path() / "home").string()) +
                        " XDG_DATA_HOME=" + ShellQuoted((folder.path() / "data").string()) + " " +
                        ShellQuoted(PLINKOR_BINARY);
  for (const std::string& arg : args) command += " " + ShellQuoted(arg);
  return "{ " + command + " </dev/null; echo status=$?; }";
}

// A reader that leaves after the first kilobyte: the trace's next write
// meets a broken pipe, which ends the run as a lost output.
TEST_F(RunEnd, ABrokenPipeOnTheTraceIsALostOutput) {
  // The keys make the trace far longer than the pipe holds, so that the run
  // writes on after the reader has gone, however the two are scheduled.
  const ShellResult result = Shell(Command(
      folder_, "mkfifo t.fifo && { head -c 1000 t.fifo >/dev/null & } &&",
      {"--headless", "--drive", "0=d0", "--keys", "up x1000", "--trace", "t.fifo", "X.mp3"}));
  EXPECT_NE(result.out.find("status=3"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("cannot write the trace t.fifo: Broken pipe"), std::string::npos)
      << result.out;
  ExpectClosedAsAtPowerOff();
}

// A capture onto a disk that fills up during the run (a 16 KiB tmpfs in a
// mount namespace of its own): the run ends with status 3, and the
// settings, on another disk, are saved.
TEST_F(RunEnd, AFullDiskUnderTheCaptureIsALostOutput) {
  if (Shell("unshare -rm true").status != 0) GTEST_SKIP() << "no mount namespace for a tmpfs";
  fs::create_directories(folder_.path() / "small");
  const ShellResult result =
      Shell("unshare -rm sh -c " +
            ShellQuoted(
                Command(folder_, "mount -t tmpfs -o size=16k none small &&",
                        {"--headless", "--drive", "0=d0", "--audio-out", "small/a.wav", "X.mp3"})));
  EXPECT_NE(result.out.find("status=3"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("cannot write the audio capture small/a.wav: No space left on device"),
            std::string::npos)
      << result.out;
  ExpectClosedAsAtPowerOff();
}

// A settings file that is there but cannot be read would be replaced by
// the defaults when the player saves: the run stops before it starts.
TEST_F(RunEnd, AnUnreadableSettingsFileIsNeverReplaced) {
  const fs::path zbin = folder_.path() / "d0" / "Zbin";
  const fs::path settings = zbin / "Plinkor.dat";
  const std::string saved("\x01\x0b\x000:\\Music\\a.mp3\x01\x00\x01\x00\x02", 19);
  struct Case {
    const char* name;
    const char* says;
    void (*make)(const fs::path& file, const std::string& bytes);
  } cases[] = {
      {"no permission to read", "Permission denied",
       [](const fs::path& file, const std::string& bytes) {
         std::ofstream(file, std::ios::binary) << bytes;
         fs::permissions(file, fs::perms::owner_write);
       }},
      {"a folder", "not a regular file",
       [](const fs::path& file, const std::string&) { fs::create_directories(file); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(zbin);
    fs::create_directories(zbin);
    c.make(settings, saved);
    if (fs::is_regular_file(settings) && std::ifstream(settings).good()) {
      // Permissions do not hold for the superuser.
      fs::permissions(settings, fs::perms::owner_all);
      continue;
    }
    const ProgramResult result = folder_.Run(
        {"--headless", "--drive", "0=d0", "--trace", "t.log", "--keys", "exit", "X.mp3"});
    EXPECT_EQ(result.status, 2);
    const auto lines = SplitLines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find("cannot read the settings file"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(folder_.path() / "t.log")) << "the player started";
    if (fs::is_regular_file(settings)) {
      fs::permissions(settings, fs::perms::owner_all);
      EXPECT_EQ(ReadAll(settings), saved);
    } else {
      EXPECT_TRUE(fs::is_directory(settings));
    }
  }
}

}  // namespace
}  // namespace plinkor::test
