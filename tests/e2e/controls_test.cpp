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

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;

// The name of a trace line "MS 0xNNN NAME ARG...", and its arguments.
std::string NameOf(const std::string& line) {
  const auto first = line.find(' ');
  const auto second = line.find(' ', first + 1);
  return line.substr(second + 1, line.find(' ', second + 1) - second - 1);
}
std::string ArgumentsOf(const std::string& line) {
  const auto name = line.find(NameOf(line), line.find(' ', line.find(' ') + 1));
  const auto after = line.find(' ', name);
  return after == std::string::npos ? std::string() : line.substr(after + 1);
}
int64_t MsOf(const std::string& line) {
  return std::stoll(line.substr(0, line.find(' ')));
}

std::vector<std::string> ReadLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A 16-bit PCM mono WAVE file: its rate and samples.
struct Wave {
  uint32_t rate = 0;
  std::vector<int16_t> samples;
};

uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

std::optional<Wave> ReadWave(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return std::nullopt;
  Wave wave;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const size_t size = std::min<size_t>(Le32(bytes, at + 4), bytes.size() - at - 8);
    if (id == "fmt " && size >= 16) wave.rate = Le32(bytes, at + 12);
    if (id == "data") {
      for (size_t i = 0; i + 1 < size; i += 2) {
        const auto low = static_cast<uint8_t>(bytes[at + 8 + i]);
        const auto high = static_cast<uint8_t>(bytes[at + 9 + i]);
        wave.samples.push_back(static_cast<int16_t>(low | high << 8));
      }
    }
    at += 8 + size + (size & 1);
  }
  if (wave.rate == 0) return std::nullopt;
  return wave;
}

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

  const std::vector<std::string> lines = ReadLines(folder.path() / "t.log");
  std::vector<std::string> levels;
  std::vector<int64_t> selects;
  int64_t exit_ms = -1, close_ms = -1, sound_ms = -1;
  for (const std::string& line : lines) {
    const std::string name = NameOf(line);
    const std::string args = ArgumentsOf(line);
    if (name == "volume") levels.push_back(args);
    if (name == "play_mem" && sound_ms < 0) sound_ms = MsOf(line);
    if (name == "screen.key" && args.find(" 26 ") != std::string::npos)
      selects.push_back(MsOf(line));
    if (name == "screen.key" && args.find(" 12 ") != std::string::npos) exit_ms = MsOf(line);
    if (name == "screen.close") close_ms = MsOf(line);
  }
  // The first tick applies the level of load; then up, down, down.
  EXPECT_EQ(levels, (std::vector<std::string>{"2", "3", "2", "1"}));
  // The exit key itself closes the screen, while the track still plays.
  EXPECT_GE(exit_ms, 0);
  EXPECT_EQ(close_ms, exit_ms);
  ASSERT_EQ(selects.size(), 2u);
  ASSERT_EQ(sound_ms, 0);

  const std::optional<Wave> wave = ReadWave(folder.path() / "a.wav");
  ASSERT_TRUE(wave.has_value()) << "no capture a.wav";
  EXPECT_EQ(wave->rate, 44100u);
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
