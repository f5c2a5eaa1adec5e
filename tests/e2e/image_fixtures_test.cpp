// Every playable track of the build (each generated fixture but those
// made to be refused) and every conformance vector, played headless by the
// player built into plinkor and by the linked handset image on the emulated
// ARM926EJ-S (--image): the captures must be the same bytes and the service
// calls the same calls. One test per track, so that they run side by side.
// Skipped, saying why, where there is no image or no emulator in this build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"
#include "tests/support/trace_line.h"
#include "tests/support/wave_file.h"

namespace {

namespace fs = std::filesystem;
using plinkor::test::ComparableAcrossBuilds;
using plinkor::test::ReadAll;
using plinkor::test::ReadTraceFile;
using plinkor::test::Shell;
using plinkor::test::ShellQuoted;
using plinkor::test::ShellResult;

const fs::path kImage = PLINKOR_IMAGE;

// The longest stretch of emulated time a run plays: the long fixtures
// (a tune of 20 s, a track of 42 s) are cut there, at the same moment on
// both sides, which tests the end of a run as well.
constexpr const char* kMaxTime = "6s";

struct Track {
  std::string name;  // the test's name
  fs::path file;
};

// A failing case names its file.
void PrintTo(const Track& track, std::ostream* out) {
  *out << track.file;
}

// A test name of `prefix` and a file's stem: letters and digits only, the
// rest turned into underscores.
std::string CaseName(const std::string& prefix, const fs::path& file) {
  std::string name = prefix + "_" + file.stem().string();
  std::replace_if(
      name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
  return name;
}

// The files of `folder` whose extension is `extension`, in order of name.
std::vector<fs::path> FilesOf(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == extension) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The generated fixtures that hold no stream the player plays (make-fixtures
// makes them to be refused).
const char* const kUnplayable[] = {"layer2", "random", "zeros", "empty"};

// The generated fixtures that hold a playable stream, then the conformance
// vectors.
std::vector<Track> PlayableTracks() {
  std::vector<Track> tracks;
  for (const fs::path& mp3 : FilesOf(PLINKOR_FIXTURES, ".mp3")) {
    if (std::find(std::begin(kUnplayable), std::end(kUnplayable), mp3.stem().string()) !=
        std::end(kUnplayable)) {
      continue;
    }
    tracks.push_back({CaseName("Fixture", mp3), mp3});
  }
  for (const fs::path& bit : FilesOf(PLINKOR_VECTORS, ".bit")) {
    tracks.push_back({CaseName("Vector", bit), bit});
  }
  return tracks;
}

// The list covers both kinds of track: a fixture of each sample rate, the
// tracks whose stream changes on the way, and each of the vectors.
TEST(ImageTrackList, HoldsTheFixturesAndTheVectors) {
  std::vector<std::string> names;
  for (const Track& track : PlayableTracks()) names.push_back(track.name);
  const auto has = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const char* rate :
       {"8000", "11025", "12000", "16000", "22050", "24000", "32000", "44100", "48000"}) {
    for (const char* channels : {"mono", "stereo"}) {
      const std::string name = std::string("Fixture_rate_") + rate + "_" + channels;
      EXPECT_TRUE(has(name)) << name;
    }
  }
  for (const char* name :
       {"Fixture_vbr", "Fixture_free", "Fixture_mono_then_stereo", "Fixture_mpeg2_then_mpeg1",
        "Fixture_quiet_8k", "Fixture_truncated", "Fixture_demo"}) {
    EXPECT_TRUE(has(name)) << name;
  }
  for (const char* name :
       {"Vector_l3_compl", "Vector_l3_he_32khz", "Vector_l3_he_48khz", "Vector_l3_si",
        "Vector_l3_si_block", "Vector_l3_sin1k0db", "Vector_M2L3_bitrate_16_all",
        "Vector_M2L3_bitrate_22_all", "Vector_M2L3_compl24"}) {
    EXPECT_TRUE(has(name)) << name;
  }
}

class ImageTrack : public ::testing::TestWithParam<Track> {
 protected:
  void SetUp() override {
    if (!fs::exists(kImage)) GTEST_SKIP() << "no image at " << kImage << ": run make arm-check";
    const ShellResult help = Shell(std::string(PLINKOR_BINARY) + " --help");
    if (help.out.find("--image") == std::string::npos) {
      GTEST_SKIP() << "this plinkor was built without the emulator";
    }
    dir_ = fs::temp_directory_path() /
           ("plinkor-image-track-" + std::to_string(::getpid()) + "-" + GetParam().name);
    fs::remove_all(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  struct Run {
    std::string capture;  // the bytes of the --audio-out file
    std::vector<std::string> trace;
  };

  // A headless run on a drive of its own for `side` (native, or image with
  // --image), the track in it as Music/track.mp3.
  Run Play(const std::string& side) {
    const fs::path drive = dir_ / side;
    fs::create_directories(drive / "Zbin");
    fs::create_directories(drive / "Music");
    const fs::path track = drive / "Music" / "track.mp3";
    fs::copy_file(GetParam().file, track);
    const fs::path capture = dir_ / (side + ".wav");
    const fs::path trace = dir_ / (side + ".trace");
    std::string command = std::string(PLINKOR_BINARY) +
                          " --headless --drive 0=" + ShellQuoted(drive) + " --max-time " +
                          kMaxTime + " --audio-out " + ShellQuoted(capture) + " --trace " +
                          ShellQuoted(trace);
    if (side == "image") {
      command += " --image-check-alignment --image " + ShellQuoted(kImage);
      // scripts/image-coverage gathers what the suite's runs of the image
      // reached.
      if (const char* coverage = std::getenv("PLINKOR_IMAGE_COVERAGE_DIR")) {
        command += " --image-coverage " +
                   ShellQuoted(fs::path(coverage) / (dir_.filename().string() + ".txt"));
      }
    }
    command += " " + ShellQuoted(track);
    const ShellResult result = Shell(command);
    EXPECT_EQ(result.status, 0) << side << ": " << result.out;
    return {fs::exists(capture) ? ReadAll(capture) : std::string(), ReadTraceFile(trace)};
  }

  fs::path dir_;
};

TEST_P(ImageTrack, SoundsAndCallsAsTheBuiltInPlayer) {
  const Run native = Play("native");
  const Run image = Play("image");
  // The built-in player heard the track: a wave file with samples in it,
  // and a run of calls that opened the screen.
  const auto heard = plinkor::test::ReadWaveFile(dir_ / "native.wav");
  ASSERT_TRUE(heard) << "no capture of the built-in player";
  EXPECT_FALSE(heard->samples.empty());
  EXPECT_TRUE(plinkor::test::NamesInOrder(native.trace, {"create_screen"}));
  EXPECT_EQ(native.capture.size(), image.capture.size());
  EXPECT_TRUE(native.capture == image.capture) << "the captures differ";
  EXPECT_EQ(ComparableAcrossBuilds(native.trace), ComparableAcrossBuilds(image.trace));
}

INSTANTIATE_TEST_SUITE_P(Tracks, ImageTrack, ::testing::ValuesIn(PlayableTracks()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
