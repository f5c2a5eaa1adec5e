// The bench's baseline images (scripts/baseline-image: the shipped image's
// player with Debian's armel libmad as its decoder kit) keep the kit's
// contracts: on each fixture they hand the player as many samples as the
// shipped image does, the same music within what two decoders' rounding
// and the player's IMA ADPCM make of it, and the image that synthesises the
// left channel alone hears exactly what the one that synthesises both
// hears. Skipped, saying why, without the shipped image, the emulator or
// the armel libmad (scripts/setup armel).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/wave_file.h"

namespace {

namespace fs = std::filesystem;
using plinkor::test::ReadWaveFile;
using plinkor::test::Shell;
using plinkor::test::ShellQuoted;
using plinkor::test::ShellResult;
using plinkor::test::WaveFile;

const fs::path kImage = PLINKOR_IMAGE;
constexpr int kNoLibmad = 3;  // scripts/baseline-image's status without the armel libmad

// Two decoders that each round to the nearest unit differ by one now and
// then; the player's IMA ADPCM carries such a unit on for some samples (75
// dB and more on these fixtures). A frame lost, or a reservoir dropped,
// costs far more: a single lost frame in 2.5 s brings it near 30 dB.
constexpr double kMinPsnr = 60.0;

double Psnr(const WaveFile& a, const WaveFile& b) {
  double error = 0;
  for (std::size_t i = 0; i < a.samples.size(); ++i) {
    const double d = a.samples[i] - b.samples[i];
    error += d * d;
  }
  if (error == 0) return INFINITY;
  return 10 * std::log10(32767.0 * 32767.0 * static_cast<double>(a.samples.size()) / error);
}

struct Track {
  const char* name;
  const char* fixture;
};

class BaselineImage : public ::testing::TestWithParam<Track> {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(kImage) || !fs::exists(kImage.parent_path() / "objects.txt")) {
      skip_ = "no image at " + kImage.string() + ": run make arm-check";
      return;
    }
    if (Shell(std::string(PLINKOR_BINARY) + " --help").out.find("--image") == std::string::npos) {
      skip_ = "this plinkor was built without the emulator";
      return;
    }
    images_ = fs::temp_directory_path() / ("plinkor-baseline-" + std::to_string(::getpid()));
    const ShellResult made =
        Shell(ShellQuoted(fs::path(PLINKOR_SOURCE_DIR) / "scripts" / "baseline-image") + " " +
              ShellQuoted(kImage.parent_path()) + " " + ShellQuoted(images_) + " 2>&1");
    if (made.status == kNoLibmad) {
      skip_ = "no armel libmad: " + made.out;
    } else if (made.status != 0) {
      failed_ = "scripts/baseline-image failed: " + made.out;
    }
  }
  static void TearDownTestSuite() {
    if (!images_.empty()) fs::remove_all(images_);
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(failed_.empty()) << failed_;
  }

  // The capture of `image` playing the fixture of this case.
  WaveFile Play(const fs::path& image, const std::string& side) {
    const fs::path drive = images_ / (std::string(GetParam().name) + "-" + side);
    fs::create_directories(drive / "Zbin");
    fs::create_directories(drive / "Music");
    const fs::path track = drive / "Music" / "track.mp3";
    fs::copy_file(fs::path(PLINKOR_FIXTURES) / GetParam().fixture, track,
                  fs::copy_options::overwrite_existing);
    const fs::path capture = drive / "capture.wav";
    const ShellResult run =
        Shell(std::string(PLINKOR_BINARY) + " --headless --drive 0=" + ShellQuoted(drive) +
              " --max-time 60s --image " + ShellQuoted(image) + " --audio-out " +
              ShellQuoted(capture) + " " + ShellQuoted(track));
    EXPECT_EQ(run.status, 0) << side << ": " << run.out;
    const auto wave = ReadWaveFile(capture);
    if (!wave) {
      ADD_FAILURE() << side << ": no capture";
      return {};
    }
    return *wave;
  }

  static inline std::string skip_;
  static inline std::string failed_;
  static inline fs::path images_;
};

TEST_P(BaselineImage, PlaysWhatTheShippedImagePlays) {
  const WaveFile shipped = Play(kImage, "shipped");
  const WaveFile both = Play(images_ / "Plinkor-baseline.elf", "both");
  const WaveFile left = Play(images_ / "Plinkor-baseline-left.elf", "left");
  ASSERT_GT(shipped.samples.size(), static_cast<std::size_t>(shipped.rate));
  ASSERT_EQ(both.rate, shipped.rate);
  ASSERT_EQ(both.samples.size(), shipped.samples.size());
  EXPECT_GE(Psnr(both, shipped), kMinPsnr);
  // Synthesising the right channel or not leaves the left one as it is.
  EXPECT_TRUE(left.samples == both.samples) << "the left-only image heard something else";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BaselineImage,
                         ::testing::Values(Track{"JointStereo44k", "rate-44100-stereo.mp3"},
                                           Track{"Mono22k", "rate-22050-mono.mp3"},
                                           Track{"Stereo8k", "rate-8000-stereo.mp3"},
                                           Track{"Vbr", "vbr.mp3"}, Track{"FreeFormat", "free.mp3"},
                                           Track{"Crc", "crc.mp3"},
                                           Track{"MonoThenStereo", "mono-then-stereo.mp3"}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
