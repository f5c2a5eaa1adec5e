// The player's keys as a user presses them: plinkor run headless with a key
// script that pauses, resumes, changes the volume and exits, checked through
// its trace (the volume service's levels, the close on the exit key) and its
// audio capture (silence while paused, the music before and after).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/trace_line.h"
#include "tests/support/wave_file.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;

using Wave = plinkor::test::WaveFile;

// The loudest sample from `from_ms` to `to_ms` after the sound began.
int Peak(const Wave& wave, int64_t from_ms, int64_t to_ms) {
  const auto index = [&](int64_t ms) {
    return std::min(wave.samples.size(), static_cast<size_t>(ms * wave.rate / 1000));
  };
  int peak = 0;
  for (size_t i = index(from_ms); i < index(to_ms); ++i)
    peak = std::max(peak, std::abs(static_cast<int>(wave.samples[i])));
  return peak;
}

TEST(Controls, PauseResumeVolumeAndExit) {
  ProgramFolder folder;
  fs::copy_file(fs::path(PLINKOR_FIXTURES) / "demo.mp3", folder.path() / "demo.mp3");
  const ProgramResult run =
      folder.Run({"--headless", "--trace", "t.log", "--audio-out", "a.wav", "--keys",
                  "wait 3s; select; wait 4s; select; up; down; down; wait 4s; exit", "demo.mp3"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;

  const std::vector<std::string> lines = ReadTraceFile(folder.path() / "t.log");
  std::vector<std::string> levels;
  std::vector<int64_t> selects;
  int64_t exit_ms = -1, close_ms = -1, sound_ms = -1;
  for (const std::string& line : lines) {
    const TraceLine parsed = ParseTraceLine(line);
    const std::string_view name = parsed.name;
    const std::string args(parsed.arguments);
    if (name == "volume") levels.push_back(args);
    if (name == "play_mem" && sound_ms < 0) sound_ms = parsed.ms;
    if (name == "screen.key" && args.find(" 26 ") != std::string::npos)
      selects.push_back(parsed.ms);
    if (name == "screen.key" && args.find(" 12 ") != std::string::npos) exit_ms = parsed.ms;
    if (name == "screen.close") close_ms = parsed.ms;
  }
  // The first tick applies the level of load; then up, down, down.
  EXPECT_EQ(levels, (std::vector<std::string>{"2", "3", "2", "1"}));
  // The exit key itself closes the screen, while the track still plays.
  EXPECT_GE(exit_ms, 0);
  EXPECT_EQ(close_ms, exit_ms);
  ASSERT_EQ(selects.size(), 2u);
  ASSERT_EQ(sound_ms, 0);

  const std::optional<Wave> wave = plinkor::test::ReadWaveFile(folder.path() / "a.wav");
  ASSERT_TRUE(wave.has_value()) << "no capture a.wav";
  EXPECT_EQ(wave->rate, 44100);
  // What the ring already held when the pause came plays on: two halves of
  // 32320 samples at most, under 1.5 s at 44.1 kHz. From then on to the
  // resume, silence; the same bound again until the music is back.
  constexpr int64_t kRingMs = 1500;
  constexpr int kQuiet = 16;  // an ADPCM coder settling on zeros
  constexpr int kMusic = 500;
  EXPECT_GT(Peak(*wave, 200, selects[0]), kMusic) << "the music before the pause";
  EXPECT_LE(Peak(*wave, selects[0] + kRingMs, selects[1]), kQuiet) << "silence while paused";
  EXPECT_GT(Peak(*wave, selects[1] + kRingMs, exit_ms), kMusic) << "the music after resuming";
}

}  // namespace
}  // namespace plinkor::test
