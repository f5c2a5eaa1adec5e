// plinkor --decode as a user runs it: every fixture decoded to a mono 16-bit
// WAVE holding exactly what the track source hands out in this process, and
// a missing input refused in one line.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/app/decode.h"
#include "playback/track_source.h"
#include "shell/state.h"
#include "tests/support/player_state.h"
#include "tests/support/run_program.h"
#include "tests/support/wave_file.h"

namespace {

namespace fs = std::filesystem;

// No fixture lasts four minutes; a stream that runs longer never ends.
constexpr std::size_t kLimit = 48000 * 240;

struct Stream {
  uint32_t rate = 0;  // 0: the track never opened
  std::vector<int16_t> samples;
};

// What the track source hands out of fixture `name` until the stream ends.
Stream TrackSourceStream(const std::string& name) {
  plinkor::test::ResetPlayerState();
  host::app::boot_track_folder(PLINKOR_FIXTURES, "4:\\" + name);
  Mp3Init();
  Stream stream;
  stream.rate = PlayMp3 != 0 ? samplerate : 0;
  while (PlayMp3 != 0 && stream.samples.size() < kLimit) {
    stream.samples.push_back(static_cast<int16_t>(GetSound()));
  }
  FreeMp3();
  return stream;
}

TEST(DecodeE2e, WritesEverySampleOfEveryFixture) {
  plinkor::test::ProgramFolder folder;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(PLINKOR_FIXTURES)) {
    if (entry.path().extension() != ".mp3") continue;
    ++files;
    const std::string name = entry.path().filename().string();
    const Stream stream = TrackSourceStream(name);

    const fs::path wav = folder.path() / (name + ".wav");
    const auto run = folder.Run({"--decode", entry.path().string(), wav.string()});
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    const auto wave = plinkor::test::ReadWaveFile(wav);
    ASSERT_TRUE(wave) << name;
    EXPECT_EQ(wave->channels, 1) << name;
    EXPECT_EQ(wave->format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << name;
    if (stream.rate != 0) {
      EXPECT_EQ(wave->rate, int(stream.rate)) << name;
    }
    EXPECT_EQ(wave->samples, stream.samples) << name;
  }
  EXPECT_GT(files, 30);
}

TEST(DecodeE2e, RefusesAMissingInputInOneLine) {
  plinkor::test::ProgramFolder folder;
  const auto run = folder.Run(
      {"--decode", (folder.path() / "missing.mp3").string(), (folder.path() / "out.wav").string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
  EXPECT_NE(run.err.find("missing.mp3"), std::string::npos);
}

}  // namespace
