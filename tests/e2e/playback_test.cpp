// A track played as a user starts it: plinkor --headless with --audio-out.
// The capture must hold the track from its first sample to its last exactly
// as the handset would hear it: the track source's own stream (plinkor
// --decode), 506 samples taken per block and 505 coded, decoded by a
// standard IMA ADPCM decoder, then the one block of silence of the stop
// image. An exact match also shows that no block played before the tick had
// refilled it: stale or pattern-filled blocks would not decode to the stream.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/firmware/ima_decode.h"
#include "playback/ima_adpcm.h"
#include "shell/state.h"
#include "tests/support/run_program.h"
#include "tests/support/wave_file.h"

namespace {

namespace fs = std::filesystem;

using plinkor::test::Shell;
using plinkor::test::ShellQuoted;

using Wave = plinkor::test::WaveFile;

Wave ReadWave(const fs::path& path) {
  return plinkor::test::ReadWaveFile(path).value_or(Wave{});
}

// What the wave player plays of `stream`: blocks of 506 samples, the last
// dropped, coded from a fresh step index and decoded; silence past the end.
std::vector<int16_t> Expected(const std::vector<int16_t>& stream, std::size_t samples) {
  std::vector<int16_t> out;
  std::vector<int16_t> taken(kBlockTaken);
  std::array<uint8_t, kBlockBytes> block{};
  ima_step = 0;
  for (std::size_t b = 0; out.size() < samples; ++b) {
    for (std::size_t i = 0; i < kBlockTaken; ++i) {
      const std::size_t at = b * kBlockTaken + i;
      taken[i] = at < stream.size() ? stream[at] : int16_t{0};
    }
    ImaCodeBlock(taken.data(), block.data());
    const auto decoded = host::fw::ima_decode_block(block);
    out.insert(out.end(), decoded.begin(), decoded.end());
  }
  out.resize(samples);
  return out;
}

struct Case {
  const char* name;
  const char* fixture;
  int volume;  // kept in the settings file; 2 is the default without one
};

const Case kCases[] = {
    {"Mono8000", "rate-8000-mono", 4},
    {"Stereo22050", "rate-22050-stereo", 4},
    {"Stereo44100", "rate-44100-stereo", 4},
    {"Mono48000", "rate-48000-mono", 4},
    {"Stereo44100AtTheDefaultVolume", "rate-44100-stereo", 2},
};

class PlaybackE2e : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("plinkor-play-e2e-" + std::to_string(getpid()) + "-" + GetParam().name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data" / "Zbin");
    if (GetParam().volume != 2) {
      // No playlist, no repeat, SoftVol 1, in order, the volume.
      const std::array<char, 5> settings = {0, 0, 1, 0, static_cast<char>(GetParam().volume)};
      std::ofstream(dir_ / "data" / "Zbin" / "Plinkor.dat", std::ios::binary)
          .write(settings.data(), settings.size());
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_P(PlaybackE2e, TheCaptureIsTheTrackAsTheHandsetHearsIt) {
  const fs::path track = fs::path(PLINKOR_FIXTURES) / (std::string(GetParam().fixture) + ".mp3");
  const std::string plinkor = PLINKOR_BINARY;
  const auto decoded = Shell(plinkor + " --decode " + ShellQuoted(track.string()) + " " +
                             ShellQuoted((dir_ / "stream.wav").string()));
  ASSERT_EQ(decoded.status, 0) << decoded.out;
  const auto played = Shell(
      plinkor + " --headless --drive 0=" + ShellQuoted((dir_ / "data").string()) + " --audio-out " +
      ShellQuoted((dir_ / "out.wav").string()) + " " + ShellQuoted(track.string()));
  ASSERT_EQ(played.status, 0) << played.out;
  const Wave stream = ReadWave(dir_ / "stream.wav");
  const Wave capture = ReadWave(dir_ / "out.wav");
  ASSERT_FALSE(stream.samples.empty());
  EXPECT_EQ(capture.rate, stream.rate);
  EXPECT_FALSE(fs::exists(dir_ / "out-2.wav"));

  // The ring as far as it played, then the stop image's block of silence.
  const std::size_t blocks = (stream.samples.size() + kBlockTaken - 1) / kBlockTaken;
  const std::size_t audio = blocks * kBlockSamples;
  ASSERT_GE(capture.samples.size(), audio + kBlockSamples) << "the track was cut short";
  const std::size_t ring = capture.samples.size() - kBlockSamples;
  const std::vector<int16_t> expected = Expected(stream.samples, ring);
  // Until the first tick sets the player's volume the firmware plays at
  // its own full level; the first tick comes 16 ticks of 5 ms after the start.
  const auto full_until = static_cast<std::size_t>(80 * stream.rate / 1000);
  const int volume = GetParam().volume;
  for (std::size_t i = 0; i < ring; ++i) {
    const int level = i < full_until ? 4 : volume;
    ASSERT_EQ(capture.samples[i], expected[i] * level / 4)
        << "sample " << i << " of " << audio << " (block " << i / kBlockSamples << ")";
  }
  for (std::size_t i = ring; i < capture.samples.size(); ++i) {
    ASSERT_EQ(capture.samples[i], 0) << "sample " << i << " of the stop image";
  }

  // And the coded track stays near its source, as IMA ADPCM allows.
  double power = 0;
  double noise = 0;
  for (std::size_t i = 0; i < audio; ++i) {
    const std::size_t at = i / kBlockSamples * kBlockTaken + i % kBlockSamples;
    const double source = at < stream.samples.size() ? stream.samples[at] : 0;
    power += source * source;
    noise += (expected[i] - source) * (expected[i] - source);
  }
  EXPECT_GT(10 * std::log10(power / std::max(noise, 1.0)), 20.0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PlaybackE2e, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
