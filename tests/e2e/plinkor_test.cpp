// Whole runs of the built plinkor: how a run goes and ends, what it leaves.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/firmware/display.h"
#include "tests/support/run_program.h"
#include "tests/support/trace_line.h"
#include "tests/support/wave_file.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kTrack = fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3";

class PlinkorRun : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy_file(kTrack, folder_.path() / "X.mp3"); }
  ProgramFolder folder_;
};

// The exit key closes the screen; the task ends and ElfKiller, handed to
// run-later, releases the image last.
TEST_F(PlinkorRun, ExitKeyEndsTheProgramThroughItsLifecycle) {
  const ProgramResult result =
      folder_.Run({"--headless", "--keys", "exit", "--trace", "t.log", "X.mp3"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.err.empty()) << result.err;
  const auto lines = ReadTraceFile(folder_.path() / "t.log");
  EXPECT_TRUE(NamesInOrder(
      lines, {"create_task", "ws_format", "task.create", "create_screen", "screen.create",
              "screen.focus", "screen.paint", "screen.key", "screen.close", "task.message",
              "task.close", "run_later", "later.run", "free_routine", "free"}));
  // The settings are written before the run's buffers go: showfilename, the
  // first 64-byte block, is the first of them.
  const auto find = [&](const std::string& part, std::vector<std::string>::const_iterator from) {
    return std::find_if(from, lines.end(),
                        [&](const std::string& line) { return line.find(part) != line.npos; });
  };
  const auto name_alloc = find(" alloc 64 = ", lines.begin());
  ASSERT_NE(name_alloc, lines.end());
  const std::string name_free = " free " + name_alloc->substr(name_alloc->rfind(' ') + 1);
  const auto save =
      find("rename \"0:\\\\Zbin\\\\Plinkor.new\" \"0:\\\\Zbin\\\\Plinkor.dat\"", lines.begin());
  const auto freed = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.ends_with(name_free);
  });
  ASSERT_NE(save, lines.end());
  ASSERT_NE(freed, lines.end()) << name_free;
  EXPECT_LT(save, freed) << "the settings were saved after" << name_free;
  // The image is the last thing released, and nothing follows it.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(TraceName(lines.back()), "free");
  EXPECT_NE(lines.back().find(" free *"), std::string::npos) << lines.back();
}

// The settings file with `entries` and the switches repeat, full level, in
// order and volume 2.
std::string SettingsFile(const std::vector<std::string>& entries, char repeat) {
  std::string out(1, static_cast<char>(entries.size()));
  for (const std::string& entry : entries) {
    out += static_cast<char>(entry.size() + 1);
    out += '\0';
    out += entry;
    out += '\0';
  }
  return out + repeat + std::string("\x01\x00\x02", 3);
}

// The handset paths of the tracks the player opened, in order, as the trace
// quotes them.
std::vector<std::string> OpenedTracks(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (TraceName(line) != "open" || line.find(".mp3\"") == std::string::npos) continue;
    const auto first = line.find('"');
    std::string path = line.substr(first + 1, line.find('"', first + 1) - first - 1);
    if (out.empty() || out.back() != path) out.push_back(std::move(path));
  }
  return out;
}

// The host is the handset's loader, which always hands over a track: without
// TRACK it names the saved playlist's first entry, with none it asks for one.
TEST_F(PlinkorRun, WithoutTrackStartsOnThePlaylistsFirstEntry) {
  fs::create_directories(folder_.path() / "data/plinkor/0/Zbin");
  fs::copy_file(kTrack, folder_.path() / "home/b.mp3");
  fs::copy_file(kTrack, folder_.path() / "home/a.mp3");
  folder_.Write("data/plinkor/0/Zbin/Plinkor.dat", SettingsFile({"1:\\b.mp3", "1:\\a.mp3"}, 0));
  const ProgramResult result = folder_.Run({"--headless", "--trace", "t.log"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(OpenedTracks(ReadTraceFile(folder_.path() / "t.log")),
            std::vector<std::string>{"1:\\\\b.mp3"});
}

TEST_F(PlinkorRun, WithoutTrackOrPlaylistSaysWhatToGive) {
  fs::create_directories(folder_.path() / "data/plinkor/0/Zbin");
  for (const std::string& settings : {std::string(), SettingsFile({}, 0)}) {
    folder_.Write("data/plinkor/0/Zbin/Plinkor.dat", settings);
    const ProgramResult result = folder_.Run({"--headless", "--trace", "t.log"});
    EXPECT_EQ(result.status, 2);
    const auto lines = SplitLines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find("give an MP3 file as TRACK"), std::string::npos) << lines[0];
  }
}

// A track of which no frame would play is still handed over, as the handset
// does, and the user hears why it is silent in one line.
struct SilentCase {
  const char* name;
  const char* fixture;  // in the fixtures, or "" for a text file
  bool silent;
};

class SilentTrack : public PlinkorRun, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentTrack, IsSaidInOneLineAndTheRunGoesOn) {
  const fs::path track = folder_.path() / "t.mp3";
  if (*GetParam().fixture) {
    fs::copy_file(fs::path(PLINKOR_FIXTURES) / GetParam().fixture, track);
  } else {
    folder_.Write("t.mp3", "# Notes\n\nNot a song at all.\n");
  }
  const ProgramResult result =
      folder_.Run({"--headless", "--max-time", "2s", "--trace", "t.log", "t.mp3"});
  // A batch tells the silent tracks by the exit status.
  ASSERT_EQ(result.status, GetParam().silent ? kNothingPlayed : 0) << result.err;
  const auto lines = SplitLines(result.err);
  if (GetParam().silent) {
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0], "plinkor: t.mp3 holds no MPEG audio Layer III frame: it plays as silence");
  } else {
    EXPECT_TRUE(lines.empty()) << result.err;
  }
  // The player was started on it all the same.
  const auto opened = OpenedTracks(ReadTraceFile(folder_.path() / "t.log"));
  ASSERT_FALSE(opened.empty());
  EXPECT_NE(opened[0].find("t.mp3"), std::string::npos) << opened[0];
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, SilentTrack,
    ::testing::Values(SilentCase{"Text", "", true}, SilentCase{"RandomBytes", "random.mp3", true},
                      SilentCase{"LayerTwo", "layer2.mp3", true},
                      SilentCase{"Empty", "empty.mp3", true},
                      SilentCase{"LayerThree", "rate-8000-mono.mp3", false},
                      SilentCase{"BehindALargeTag", "id3v2-picture.mp3", false},
                      SilentCase{"BehindATagWithAFooter", "id3v2.4-footer.mp3", false},
                      SilentCase{"SilentLeftChannel", "silent-left.mp3", false}),
    [](const auto& c) { return std::string(c.param.name); });

// A headless run with the start track on repeat never runs out: it says so
// before it starts, and --max-time still ends it.
struct RepeatCase {
  const char* name;
  char repeat;  // the stored switch
  bool said;
};

class StoredRepeat : public PlinkorRun, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(StoredRepeat, IsSaidAtTheStartOfAHeadlessRun) {
  fs::create_directories(folder_.path() / "data/plinkor/0/Zbin");
  folder_.Write("data/plinkor/0/Zbin/Plinkor.dat", SettingsFile({"2:\\x.mp3"}, GetParam().repeat));
  const ProgramResult result =
      folder_.Run({"--headless", "--max-time", "10s", "--trace", "t.log", "X.mp3"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = SplitLines(result.err);
  if (GetParam().said) {
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find("Repeat On"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("--max-time"), std::string::npos) << lines[0];
  } else {
    EXPECT_TRUE(lines.empty()) << result.err;
  }
  // The 3 s track played again and again until --max-time, or once.
  const auto close = CloseTimeMs(ReadTraceFile(folder_.path() / "t.log"));
  ASSERT_TRUE(close.has_value());
  if (GetParam().said) {
    EXPECT_EQ(*close, 10000);
  } else {
    EXPECT_LT(*close, 10000);
  }
}

// Repeat turned on by the script: the run is told, once, as the track
// starts again with nothing left to press, and goes on until a signal.
struct LeftRepeatingCase {
  const char* name;
  char stored;                    // the stored Repeat switch
  const char* keys;               // what the script presses
  std::vector<const char*> says;  // the lines before the signal's, in part
};

class LeftRepeating : public PlinkorRun, public ::testing::WithParamInterface<LeftRepeatingCase> {};

TEST_P(LeftRepeating, IsSaidOnceWhenTheTrackPlaysAgain) {
  fs::create_directories(folder_.path() / "data/plinkor/0/Zbin");
  folder_.Write("data/plinkor/0/Zbin/Plinkor.dat", SettingsFile({}, GetParam().stored));
  const auto child = folder_.Start({"--headless", "--keys", GetParam().keys, "X.mp3"});
  // The 3 s track plays again within a second of wall time, headless.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (folder_.Err().find(GetParam().says.back()) == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A while longer, in which the track starts again many times over.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(child->Signal(SIGTERM));
  EXPECT_EQ(child->Wait().status, 128 + SIGTERM) << folder_.Err();
  std::vector<std::string> lines = SplitLines(folder_.Err());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("SIGTERM"), std::string::npos) << lines.back();
  lines.pop_back();
  ASSERT_EQ(lines.size(), GetParam().says.size()) << folder_.Err();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(GetParam().says[i]), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("--max-time"), std::string::npos) << lines[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, LeftRepeating,
    ::testing::Values(
        // The main menu's item 3 is the Repeat switch; exit closes the menu.
        LeftRepeatingCase{
            "TurnedOnByTheScript", 0, "soft-right; down x3; select; exit", {"X.mp3 plays again"}},
        // Told at the start already: not told again.
        LeftRepeatingCase{"StoredOn", 1, "wait 1s", {"Repeat On"}}),
    [](const auto& c) { return std::string(c.param.name); });

INSTANTIATE_TEST_SUITE_P(Switches, StoredRepeat,
                         ::testing::Values(RepeatCase{"RepeatOn", 1, true},
                                           RepeatCase{"RepeatOff", 0, false},
                                           RepeatCase{"OtherValue", 2, false}),
                         [](const auto& c) { return std::string(c.param.name); });

// However the run ends, the screen is closed first, so the settings are saved.
struct EndCase {
  const char* name;
  std::vector<std::string> args;
  long close_ms;  // when the screen closes; -1: not checked
};

class PlinkorRunEnd : public PlinkorRun, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PlinkorRunEnd, ClosesTheScreenAndSavesTheSettings) {
  std::vector<std::string> args = {"--headless", "--drive", "0=d0", "--trace", "t.log"};
  fs::create_directories(folder_.path() / "d0");
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  args.push_back("X.mp3");
  const ProgramResult result = folder_.Run(args);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_regular_file(folder_.path() / "d0" / "Zbin" / "Plinkor.dat"));
  const auto close = CloseTimeMs(ReadTraceFile(folder_.path() / "t.log"));
  ASSERT_TRUE(close.has_value());
  if (GetParam().close_ms >= 0) {
    EXPECT_EQ(*close, GetParam().close_ms);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PlinkorRunEnd,
    ::testing::Values(EndCase{"ExitKey", {"--keys", "wait 100ms; exit"}, 100},
                      EndCase{"MaxTime", {"--max-time", "300ms", "--keys", "wait 10s"}, 300},
                      EndCase{"ScriptDoneNothingPlays", {"--max-time", "60s"}, -1}),
    [](const auto& c) { return std::string(c.param.name); });

// Paused with no key left to press is nothing playing: the run ends after
// the script, the screen closed as at power-off, long before the limit (the
// pause would play silence for ever).
TEST_F(PlinkorRun, AScriptThatEndsPausedEndsTheRun) {
  fs::create_directories(folder_.path() / "d0");
  // Longer than the ring: the pause comes before the track has been read.
  fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-44100-mono.mp3", folder_.path() / "Y.mp3");
  const ProgramResult result =
      folder_.Run({"--headless", "--drive", "0=d0", "--max-time", "10m", "--trace", "t.log",
                   "--keys", "wait 500ms; select", "Y.mp3"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_regular_file(folder_.path() / "d0" / "Zbin" / "Plinkor.dat"));
  const auto lines = ReadTraceFile(folder_.path() / "t.log");
  const auto close = CloseTimeMs(lines);
  ASSERT_TRUE(close.has_value());
  // The pause is told from a quiet stretch by its length: longer than the
  // most a full 32 KiB input buffer can play (2,521 frames of at most 1,152
  // samples, 66 s at 44.1 kHz), yet far short of the limit.
  EXPECT_GT(*close, 500 + 66'000);
  EXPECT_LT(*close, 120'000);
  for (const std::string& line : lines) {
    if (std::stol(line) >= *close) break;
    // The stop image (316 bytes): the track must not have ended first.
    if (TraceName(line) == "play_mem") {
      EXPECT_EQ(line.find(" 316 "), std::string::npos) << line;
    }
  }
}

// The peak of the capture's samples from `from_s` to `to_s` seconds.
int Peak(const WaveFile& wave, double from_s, double to_s) {
  const auto at = [&](double s) {
    return std::min(wave.samples.size(), static_cast<size_t>(s * wave.rate));
  };
  int peak = 0;
  for (size_t i = at(from_s); i < at(to_s); ++i) {
    peak = std::max(peak, std::abs(static_cast<int>(wave.samples[i])));
  }
  return peak;
}

// At 8 kbit/s one refill of the input buffer lasts about 29 s, longer than
// two passes over the ring: a silence of 40 s inside the track is no pause,
// and the closing tone is played and captured.
TEST_F(PlinkorRun, ALongSilenceInALowRateTrackPlaysThrough) {
  fs::copy_file(fs::path(PLINKOR_FIXTURES) / "quiet-8k.mp3", folder_.path() / "Q.mp3");
  const ProgramResult result = folder_.Run(
      {"--headless", "--drive", "0=.", "--max-time", "10m", "--audio-out", "c.wav", "Q.mp3"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto wave = ReadWaveFile(folder_.path() / "c.wav");
  ASSERT_TRUE(wave.has_value());
  ASSERT_EQ(wave->rate, 8000);
  // 1 s tone, 40 s silence, 1 s tone, each a little later in the capture
  // than in the track (the coder's first frame, the ring's start).
  EXPECT_GE(wave->samples.size(), static_cast<size_t>(42 * 8000));
  EXPECT_GT(Peak(*wave, 0.0, 1.5), 4000) << "the opening tone";
  EXPECT_LT(Peak(*wave, 2.0, 40.5), 200) << "the silence";
  EXPECT_GT(Peak(*wave, 40.5, 43.0), 4000) << "the closing tone";
}

struct ShotCase {
  const char* name;
  std::vector<std::string> args;
  int width, height;
};

class Screenshot : public PlinkorRun, public ::testing::WithParamInterface<ShotCase> {};

TEST_P(Screenshot, IsThePngOfTheScreenAtItsSize) {
  std::vector<std::string> args = {"--headless", "--keys", "exit", "--screenshot", "s.png"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  args.push_back("X.mp3");
  const ProgramResult result = folder_.Run(args);
  ASSERT_EQ(result.status, 0) << result.err;
  const auto png = host::fw::load_png(folder_.path() / "s.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, GetParam().width);
  EXPECT_EQ(png->height, GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Screenshot,
                         ::testing::Values(ShotCase{"Default", {}, 132, 176},
                                           ShotCase{"Given", {"--screen", "176x220"}, 176, 220}),
                         [](const auto& c) { return std::string(c.param.name); });

// A headless run opens the fonts only when its screen is captured: without
// them it plays on, and a run that takes a screenshot (by option or by a
// step of its key script) stops at once, naming them.
TEST_F(PlinkorRun, FontsAreNeededOnlyWhenTheScreenIsCaptured) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool needs_fonts;
  } cases[] = {
      {"no screenshot", {"--headless", "--keys", "exit", "X.mp3"}, false},
      {"--screenshot", {"--headless", "--keys", "exit", "--screenshot", "s.png", "X.mp3"}, true},
      {"screenshot step", {"--headless", "--keys", "shot a.png; exit", "X.mp3"}, true},
  };
  ::setenv("PLINKOR_FONT_DIR", (folder_.path() / "no-fonts").c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramResult result = folder_.Run(c.args);
    if (c.needs_fonts) {
      EXPECT_NE(result.status, 0);
      EXPECT_NE(result.err.find("font"), std::string::npos) << result.err;
    } else {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_TRUE(result.err.empty()) << result.err;
    }
  }
  ::unsetenv("PLINKOR_FONT_DIR");
}

// Without a display a run without --headless says so once and runs
// headless in real time.
TEST_F(PlinkorRun, WithoutHeadlessRunsHeadlessAfterOneLine) {
  const ProgramResult result = folder_.Run({"--max-time", "100ms", "--keys", "exit", "X.mp3"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = SplitLines(result.err);
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_NE(lines[0].find("window"), std::string::npos);
}

}  // namespace
}  // namespace plinkor::test
