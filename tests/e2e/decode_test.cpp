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

// A decode that cannot be written whole is a lost output, status 3 as for
// the trace and the capture, never a cut file under status 0: a device
// that takes nothing, a file limited to 16 blocks (as a full disk stops
// it; SIGXFSZ ignored, so the write fails instead), a folder that is not
// there.
TEST(DecodeE2e, AnOutputThatCannotBeWrittenIsALostOutput) {
  struct Case {
    const char* name;
    const char* before;  // shell commands before the run
    const char* out;
    const char* says;
  } cases[] = {
      {"a full device", "", "/dev/full", "/dev/full: No space left on device"},
      {"a file size limit", "ulimit -f 16; trap '' XFSZ;", "out.wav", "out.wav: File too large"},
      {"no such folder", "", "no/such/out.wav", "no/such/out.wav: No such file or directory"},
  };
  const std::string track = (fs::path(PLINKOR_FIXTURES) / "demo.mp3").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plinkor::test::ProgramFolder folder;
    const auto run = plinkor::test::Shell("{ " + std::string(c.before) +
                                          folder.Command({"--decode", track, c.out}) + "; }");
    EXPECT_EQ(run.status, 3) << folder.Err();
    const auto lines = plinkor::test::SplitLines(folder.Err());
    ASSERT_EQ(lines.size(), 1u) << folder.Err();
    EXPECT_NE(lines[0].find(std::string("cannot write the decoded track ") + c.says),
              std::string::npos)
        << lines[0];
  }
}

}  // namespace
