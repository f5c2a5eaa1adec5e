// The rip as a user makes it: plinkor run headless with the key script that
// opens the main menu, picks "Rip to wave" and starts the rip, then what the
// usual audio tools make of the file it leaves beside the track.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using plinkor::test::ShellQuoted;

using plinkor::test::Shell;
using plinkor::test::ShellResult;

// "key=value" lines, as ffprobe's default writer without wrappers gives them.
std::map<std::string, std::string> KeyValues(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class RipE2e : public ::testing::TestWithParam<const char*> {};

// Menu, "Rip to wave" (third item), then the rip at the dialog's 30 units.
constexpr const char* kRipKeys =
    "soft-right; down; down; select; wait 200ms; soft-right; wait idle";
constexpr int kUnits = 30;
constexpr int64_t kSamples = int64_t{kUnits} * 32 * 505;
constexpr int64_t kFileBytes = 60 + int64_t{kUnits} * 8192;

TEST_P(RipE2e, LeavesAThirtyUnitImaAdpcmFileThatTheToolsRead) {
  const std::string fixture = GetParam();
  const std::string rate = fixture.substr(5, fixture.find('-', 5) - 5);  // "rate-R-..."
  plinkor::test::ProgramFolder folder;
  const fs::path track = folder.path() / "song.mp3";
  fs::copy_file(fs::path(PLINKOR_FIXTURES) / (fixture + ".mp3"), track);

  const plinkor::test::ProgramResult run =
      folder.Run({"--headless", "--keys", kRipKeys, track.string()});
  ASSERT_EQ(run.status, 0) << run.err;

  const fs::path wav = folder.path() / "song.mp3.wav";
  ASSERT_TRUE(fs::exists(wav)) << run.err;
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(wav)), kFileBytes);

  const ShellResult probe = Shell(
      "ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,duration_ts "
      "-of default=nw=1 " +
      ShellQuoted(wav));
  ASSERT_EQ(probe.status, 0) << probe.out;
  auto stream = KeyValues(probe.out);
  EXPECT_EQ(stream["codec_name"], "adpcm_ima_wav");
  EXPECT_EQ(stream["channels"], "1");
  EXPECT_EQ(stream["sample_rate"], rate);
  EXPECT_EQ(stream["duration_ts"], std::to_string(kSamples));

  // Every sample ffmpeg decodes, counted as bytes of 16-bit mono.
  const ShellResult decoded =
      Shell("ffmpeg -v error -i " + ShellQuoted(wav) + " -f s16le -acodec pcm_s16le - | wc -c");
  ASSERT_EQ(decoded.status, 0) << decoded.out;
  EXPECT_EQ(std::stoll(decoded.out), 2 * kSamples);

  const ShellResult sox = Shell("soxi -r " + ShellQuoted(wav) + " && soxi -s " + ShellQuoted(wav) +
                                " && soxi -e " + ShellQuoted(wav));
  ASSERT_EQ(sox.status, 0) << sox.out;
  EXPECT_EQ(Trimmed(sox.out), rate + "\n" + std::to_string(kSamples) + "\nIMA ADPCM");
}

// "rate-44100-mono" as a test name: rate_44100_mono.
std::string CaseName(const ::testing::TestParamInfo<const char*>& track) {
  std::string name = track.param;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Tracks, RipE2e,
                         ::testing::Values("rate-44100-mono", "rate-22050-stereo",
                                           "rate-8000-mono"),
                         CaseName);

// The right soft key at once after "Rip to wave", before playback's tick has
// let go of the track: the rip is made all the same.
TEST(RipE2eQuick, RightSoftKeyAtOnceAfterTheMenuItemRips) {
  plinkor::test::ProgramFolder folder;
  fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-16000-mono.mp3", folder.path() / "song.mp3");
  const plinkor::test::ProgramResult run =
      folder.Run({"--headless", "--keys", "soft-right; down; down; select; soft-right; wait idle",
                  "song.mp3"});
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path wav = folder.path() / "song.mp3.wav";
  ASSERT_TRUE(fs::exists(wav));
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(wav)), kFileBytes);
}

// What one headless run of a rip leaves: its screenshots, trace and file.
struct RipRun {
  std::string early, later, trace, wav;
};

RipRun RunRip(const std::vector<std::string>& extra) {
  plinkor::test::ProgramFolder folder;
  fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-44100-mono.mp3", folder.path() / "song.mp3");
  std::vector<std::string> args = {
      "--headless", "--trace", "t.log", "--keys",
      "soft-right; down; down; select; wait 200ms; soft-right; wait 60ms; shot a.png; "
      "wait 300ms; shot b.png; wait idle"};
  args.insert(args.end(), extra.begin(), extra.end());
  // Named on a drive of the run's own folder, so that the trace names no
  // folder of this run alone.
  args.insert(args.end(), {"--drive", "2=.", "2:\\song.mp3"});
  const plinkor::test::ProgramResult run = folder.Run(args);
  EXPECT_EQ(run.status, 0) << run.err;
  return {plinkor::test::ReadAll(folder.path() / "a.png"),
          plinkor::test::ReadAll(folder.path() / "b.png"),
          plinkor::test::ReadAll(folder.path() / "t.log"),
          plinkor::test::ReadAll(folder.path() / "song.mp3.wav")};
}

// The emulated times (ms) of the rip's unit writes in a trace.
std::vector<long> UnitWrites(const std::string& trace) {
  std::vector<long> out;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" write ") != std::string::npos && line.find(" 8192 ") != std::string::npos) {
      out.push_back(std::stol(line));
    }
  }
  return out;
}

// Headless, a rip moves with the emulated clock, 50 ms a unit: the same
// script gives the same screenshots, trace and file in every run, also when
// --max-time cuts the rip short.
TEST(RipE2eHeadless, IsTheSameEveryTime) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int units;  // in the file
  };
  const Case cases[] = {{"whole", {}, kUnits}, {"cut short", {"--max-time", "500ms"}, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RipRun first = RunRip(c.extra);
    EXPECT_EQ(static_cast<int64_t>(first.wav.size()), 60 + int64_t{c.units} * 8192);
    EXPECT_TRUE(first.early != first.later) << "the progress did not move";
    // One unit every 50 ms of emulated time.
    const std::vector<long> writes = UnitWrites(first.trace);
    ASSERT_EQ(writes.size(), static_cast<std::size_t>(c.units));
    for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_EQ(writes[i] - writes[i - 1], 50) << i;
    for (int again = 0; again < 4; ++again) {
      const RipRun next = RunRip(c.extra);
      EXPECT_TRUE(next.early == first.early) << "screenshot at 60 ms, run " << again + 2;
      EXPECT_TRUE(next.later == first.later) << "screenshot at 360 ms, run " << again + 2;
      EXPECT_TRUE(next.trace == first.trace) << "trace, run " << again + 2;
      EXPECT_TRUE(next.wav == first.wav) << "file, run " << again + 2;
    }
  }
}

// Whatever stands at TRACK.wav, the rip makes a new file of its own there:
// a link is replaced, not written through, and a second name keeps its
// file's data. The new file is the user's, readable by the desktop's other
// programs (0666 less the umask).
TEST(RipE2eFiles, ReplacesWhatStandsAtTheNameAndIsReadableByAll) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& wav, const fs::path& other);
    bool other_exists;  // afterwards
  };
  static const Case kCases[] = {
      {"link to a file",
       [](const fs::path& wav, const fs::path& other) { fs::create_symlink(other, wav); }, true},
      {"link to nowhere",
       [](const fs::path& wav, const fs::path& other) {
         fs::remove(other);
         fs::create_symlink(other, wav);
       },
       false},
      {"second name",
       [](const fs::path& wav, const fs::path& other) { fs::create_hard_link(other, wav); }, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    plinkor::test::ProgramFolder folder;
    const fs::path track = folder.path() / "song.mp3";
    fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-16000-mono.mp3", track);
    const fs::path other = folder.Write("precious.txt", "keep me");
    const fs::path wav = folder.path() / "song.mp3.wav";
    c.plant(wav, other);

    const mode_t saved = ::umask(022);
    const plinkor::test::ProgramResult run =
        folder.Run({"--headless", "--keys", kRipKeys, track.string()});
    ::umask(saved);
    ASSERT_EQ(run.status, 0) << run.err;

    EXPECT_FALSE(fs::is_symlink(wav));
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(wav)), kFileBytes);
    EXPECT_EQ(fs::exists(other), c.other_exists);
    if (c.other_exists) {
      EXPECT_TRUE(plinkor::test::ReadAll(other) == "keep me") << "the other file was written";
    }
    struct stat status {};
    ASSERT_EQ(::stat(wav.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
  }
}

uint32_t Le32(const std::vector<uint8_t>& bytes, std::size_t at) {
  return uint32_t{bytes.at(at)} | uint32_t{bytes.at(at + 1)} << 8 |
         uint32_t{bytes.at(at + 2)} << 16 | uint32_t{bytes.at(at + 3)} << 24;
}

// A rip killed at any moment (SIGKILL, as a power cut would end it) leaves a
// file whose header counts whole units the file holds: at most the unit
// then being written lies past them. Paced to the wall clock, each unit
// takes 50 ms, so kills a few tens of milliseconds apart land all through
// the rip.
TEST(RipE2eKilled, LeavesAHeaderThatCountsTheUnitsOnTheDisk) {
  int killed_midway = 0;
  for (int kill_ms = 300; kill_ms <= 1500; kill_ms += 200) {
    SCOPED_TRACE(testing::Message() << "killed " << kill_ms << " ms in");
    plinkor::test::ProgramFolder folder;
    const fs::path track = folder.path() / "song.mp3";
    fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-44100-mono.mp3", track);
    const auto run = folder.Start({"--headless", "--realtime", "--keys", kRipKeys, track.string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(kill_ms));
    run->Signal(SIGKILL);
    if (run->Wait().signal != SIGKILL) continue;  // it had ended
    const fs::path wav = folder.path() / "song.mp3.wav";
    if (!fs::exists(wav)) continue;  // not begun
    const std::vector<uint8_t> file = plinkor::test::ReadBytes(wav);
    ASSERT_GE(file.size(), 60u);
    const uint32_t data = Le32(file, 56);
    EXPECT_EQ(data % 8192, 0u) << "data size " << data;
    EXPECT_LE(60 + data, file.size()) << "the header claims more than the file holds";
    EXPECT_LE(file.size(), 60 + data + 8192) << "more than one unit past what the header counts";
    EXPECT_EQ(Le32(file, 4), data + 52) << "RIFF size";
    EXPECT_EQ(Le32(file, 48), data / 8192 * 32 * 505) << "sample length";
    if (data > 0 && data < kUnits * 8192u) ++killed_midway;
  }
  EXPECT_GE(killed_midway, 3) << "too few kills came while the rip wrote";
}

}  // namespace
