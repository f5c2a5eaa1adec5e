// The linked handset image (make arm-check leaves it in build/arm) run by
// plinkor --image on the emulated ARM926EJ-S against the player built into
// plinkor: the same runs must hear the same samples, leave the same files
// and make the same service calls. Skipped, saying why, where there is no
// image or no emulator in this build.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/elf_edit.h"
#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"
#include "tests/support/trace_line.h"
#include "tests/support/wave_file.h"

namespace {

namespace fs = std::filesystem;
using plinkor::test::ComparableAcrossBuilds;
using plinkor::test::ElfEdit;
using plinkor::test::ReadAll;
using plinkor::test::ReadTraceFile;
using plinkor::test::Shell;
using plinkor::test::ShellQuoted;
using plinkor::test::ShellResult;

const fs::path kImage = PLINKOR_IMAGE;

struct PlayerRun {
  fs::path capture;
  std::vector<std::string> trace;
};

class ImageE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kImage)) GTEST_SKIP() << "no image at " << kImage << ": run make arm-check";
    const ShellResult help = Shell(std::string(PLINKOR_BINARY) + " --help");
    if (help.out.find("--image") == std::string::npos) {
      GTEST_SKIP() << "this plinkor was built without the emulator";
    }
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    dir_ = fs::temp_directory_path() / ("plinkor-image-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    for (const char* side : {"native", "image"}) {
      fs::create_directories(dir_ / side / "Zbin");
      fs::create_directories(dir_ / side / "Music");
    }
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Puts `fixture` into both drives as Music/NAME.
  void Provide(const std::string& fixture, const std::string& name) {
    for (const char* side : {"native", "image"}) {
      fs::copy_file(fs::path(PLINKOR_FIXTURES) / fixture, dir_ / side / "Music" / name,
                    fs::copy_options::overwrite_existing);
    }
  }

  fs::path Drive(const std::string& side) const { return dir_ / side; }

  // The image `bytes`, spoiled by a test, written beside the drives.
  fs::path WriteSpoiled(const std::string& bytes) {
    const fs::path broken = dir_ / "broken.elf";
    std::ofstream(broken, std::ios::binary) << bytes;
    return broken;
  }

  // A headless run of the image `bytes`, spoiled by a test, on an 8 kHz track.
  ShellResult RunSpoiled(const std::string& bytes, const std::string& extra = "") {
    const fs::path broken = WriteSpoiled(bytes);
    Provide("rate-8000-mono.mp3", "track.mp3");
    return Shell(std::string(PLINKOR_BINARY) + " --headless --image-check-alignment --drive 0=" +
                 ShellQuoted(Drive("image")) + " --image " + ShellQuoted(broken) + " " + extra +
                 " " + ShellQuoted(Drive("image") / "Music" / "track.mp3"));
  }

  // One headless run on the drive of `side` (native, or image with
  // --image), playing Music/TRACK.
  PlayerRun Play(const std::string& side, const std::string& track, const std::string& keys,
                 const std::string& extra = "") {
    PlayerRun run{dir_ / (side + ".wav"), {}};
    const fs::path trace = dir_ / (side + ".trace");
    std::string command = std::string(PLINKOR_BINARY) +
                          " --headless --drive 0=" + ShellQuoted(Drive(side)) +
                          " --max-time 120s --audio-out " + ShellQuoted(run.capture) + " --trace " +
                          ShellQuoted(trace) + " " + extra;
    if (side == "image") {
      command += " --image-check-alignment --image " + ShellQuoted(kImage);
      // scripts/image-coverage gathers what the suite's runs of the image
      // reached.
      const char* coverage = std::getenv("PLINKOR_IMAGE_COVERAGE_DIR");
      if (coverage && extra.find("--image-coverage") == std::string::npos) {
        command += " --image-coverage " +
                   ShellQuoted(fs::path(coverage) / (dir_.filename().string() + ".txt"));
      }
    }
    if (!keys.empty()) command += " --keys " + plinkor::test::ShellQuoted(keys);
    command += " " + ShellQuoted(Drive(side) / "Music" / track);
    const ShellResult result = Shell(command);
    EXPECT_EQ(result.status, 0) << side << ": " << result.out;
    run.trace = ReadTraceFile(trace);
    return run;
  }

  fs::path dir_;
};

struct Track {
  const char* name;
  const char* fixture;
  int rate;
};

class ImagePlayback : public ImageE2e, public ::testing::WithParamInterface<Track> {};

TEST_P(ImagePlayback, SoundsAndCallsAsTheBuiltInPlayer) {
  const Track& track = GetParam();
  Provide(track.fixture, "track.mp3");
  const PlayerRun native = Play("native", "track.mp3", "");
  const PlayerRun image = Play("image", "track.mp3", "");
  const auto heard = plinkor::test::ReadWaveFile(native.capture);
  const auto emulated = plinkor::test::ReadWaveFile(image.capture);
  ASSERT_TRUE(heard && emulated);
  EXPECT_EQ(heard->rate, track.rate);
  EXPECT_EQ(emulated->rate, track.rate);
  // A whole track was heard, not a stretch of silence.
  ASSERT_GT(heard->samples.size(), static_cast<std::size_t>(track.rate));
  EXPECT_TRUE(std::any_of(heard->samples.begin(), heard->samples.end(),
                          [](int16_t s) { return s > 1000 || s < -1000; }));
  EXPECT_EQ(heard->samples.size(), emulated->samples.size());
  EXPECT_TRUE(heard->samples == emulated->samples) << "the captures differ";
  EXPECT_EQ(ComparableAcrossBuilds(native.trace), ComparableAcrossBuilds(image.trace));
  EXPECT_GT(native.trace.size(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Tracks, ImagePlayback,
                         ::testing::Values(Track{"Mono8k", "rate-8000-mono.mp3", 8000},
                                           Track{"Stereo22k", "rate-22050-stereo.mp3", 22050},
                                           Track{"StereoVbr44k", "vbr.mp3", 44100},
                                           Track{"Stereo48k", "rate-48000-stereo.mp3", 48000}),
                         [](const auto& row) { return std::string(row.param.name); });

// The main menu's "Rip to wave" at its preset of 30 units, started; the
// wait lets the rip run to its end.
constexpr const char* kRip30 = "soft-right; down x2; select; wait 200ms; soft-right; wait idle";

TEST_F(ImageE2e, RipsTheSameFile) {
  Provide("rate-44100-stereo.mp3", "track.mp3");
  const PlayerRun native_run = Play("native", "track.mp3", kRip30);
  const PlayerRun image_run = Play("image", "track.mp3", kRip30);
  // The rip moves with the emulated clock, so its calls come in the same
  // order in both.
  EXPECT_EQ(ComparableAcrossBuilds(native_run.trace), ComparableAcrossBuilds(image_run.trace));
  const fs::path ripped = Drive("native") / "Music" / "track.mp3.wav";
  ASSERT_TRUE(fs::exists(ripped));
  // A header and 30 units of 32 blocks of 256 bytes.
  EXPECT_EQ(fs::file_size(ripped), 60u + 30u * 8192u);
  const std::string native = ReadAll(ripped);
  const std::string image = ReadAll(Drive("image") / "Music" / "track.mp3.wav");
  EXPECT_TRUE(native == image) << "the rip files differ";
}

// The run ends (--max-time) while the rip is at work: the screen closes as
// at power-off, the rip stops at a whole unit, and what it still uses is
// released after it, through the run-later process. The image, whose rip
// runs on a processor of its own beside the firmware thread's, leaves the
// same file and makes the same calls.
TEST_F(ImageE2e, ClosingDuringARipLeavesTheSameFile) {
  Provide("rate-44100-stereo.mp3", "track.mp3");
  const PlayerRun native_run = Play("native", "track.mp3", kRip30, "--max-time 1200ms");
  const PlayerRun image_run = Play("image", "track.mp3", kRip30, "--max-time 1200ms");
  const fs::path ripped = Drive("native") / "Music" / "track.mp3.wav";
  ASSERT_TRUE(fs::exists(ripped));
  const auto size = fs::file_size(ripped);
  EXPECT_GT(size, 60u);
  EXPECT_LT(size, 60u + 30u * 8192u) << "the rip was not cut short";
  EXPECT_EQ((size - 60) % 8192, 0u);
  EXPECT_TRUE(ReadAll(ripped) == ReadAll(Drive("image") / "Music" / "track.mp3.wav"))
      << "the rip files differ";
  EXPECT_EQ(ComparableAcrossBuilds(native_run.trace), ComparableAcrossBuilds(image_run.trace));
}

// The file browser: drive 0, Music, three tracks added; the playlist
// opened and its second entry deleted; back in the main menu every switch
// flipped (repeat, level, random order); the end of the script closes the
// player, which saves its settings.
constexpr const char* kSettingsScript =
    "soft-right; down; select; select; down; select; "
    "down; select; down; select; down; select; "
    "exit; select; down; soft-left; exit; "
    "down x3; select; down; select; down; select";

TEST_F(ImageE2e, SavesTheSameSettings) {
  Provide("rate-8000-mono.mp3", "start.mp3");
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) Provide("rate-8000-mono.mp3", name);
  const PlayerRun native = Play("native", "start.mp3", kSettingsScript);
  const PlayerRun image = Play("image", "start.mp3", kSettingsScript);
  const std::string saved = ReadAll(Drive("native") / "Zbin" / "Plinkor.dat");
  // Two entries stayed, a and c, and the switches were written.
  EXPECT_NE(saved.find("0:\\Music\\a.mp3"), std::string::npos);
  EXPECT_EQ(saved.find("0:\\Music\\b.mp3"), std::string::npos);
  EXPECT_NE(saved.find("0:\\Music\\c.mp3"), std::string::npos);
  EXPECT_TRUE(saved == ReadAll(Drive("image") / "Zbin" / "Plinkor.dat"))
      << "the settings files differ";
  EXPECT_EQ(ComparableAcrossBuilds(native.trace), ComparableAcrossBuilds(image.trace));
}

// --image-counts: what the image executed, per kind of call, and its
// cycles. A tick runs hundreds of thousands of instructions (a refill of 64
// blocks, and the decoding of a second of audio, the kit being part of the
// image), a paint a few hundred and none of them the kit's.
TEST_F(ImageE2e, CountsTheInstructionsOfEachKindOfCall) {
  Provide("rate-8000-mono.mp3", "track.mp3");
  const fs::path counts = dir_ / "counts.json";
  Play("image", "track.mp3", "", "--image-counts " + ShellQuoted(counts));
  const std::string text = ReadAll(counts);
  const auto number = [&](const std::string& pattern) -> long long {
    std::smatch found;
    if (!std::regex_search(text, found, std::regex(pattern))) return -1;
    return std::stoll(found[1]);
  };
  EXPECT_GT(number(R"re("timer": \{"calls": (\d+))re"), 10) << text;
  EXPECT_GT(number(R"re("timer": \{"calls": \d+, "instructions": \d+, "longest": (\d+))re"), 100000)
      << text;
  EXPECT_GT(number(R"re("screen.paint": \{"calls": (\d+))re"), 0) << text;
  // Every instruction takes a cycle at least, a tick's loads and branches
  // more; the longest tick in cycles is no shorter than the longest in
  // instructions.
  const long long instructions = number(R"re("timer": \{"calls": \d+, "instructions": (\d+))re");
  const long long cycles = number(R"re("timer": \{[^}]*"cycles": (\d+))re");
  const long long longest = number(R"re("timer": \{[^}]*"longest": (\d+))re");
  const long long longest_cycles = number(R"re("timer": \{[^}]*"longest_cycles": (\d+))re");
  EXPECT_GT(cycles, instructions) << text;
  EXPECT_GE(longest_cycles, longest) << text;
  EXPECT_NE(text.find(R"("cycle_model": {"icache_kib": 16, "dcache_kib": 16, "memory_wait": 10})"),
            std::string::npos)
      << text;
  // The firmware's calls used some of their stack of 16 KiB, not all.
  EXPECT_EQ(number(R"re("firmware": \{"size": (\d+))re"), 16384) << text;
  const long long deepest = number(R"re("firmware": \{"size": \d+, "deepest": (\d+))re");
  EXPECT_GT(deepest, 0) << text;
  EXPECT_LT(deepest, 16384) << text;
  // The kit's share: most of the start's work (this short track is decoded
  // whole by the first refill), none of a paint's; its calls' stack lies
  // within the firmware's.
  const long long main = number(R"re("main": \{"calls": \d+, "instructions": (\d+))re");
  const long long main_cycles = number(R"re("main": \{[^}]*"cycles": (\d+))re");
  const long long kit = number(R"re("main": \{[^}]*"kit_instructions": (\d+))re");
  const long long kit_cycles = number(R"re("main": \{[^}]*"kit_cycles": (\d+))re");
  const long long own = number(R"re("main": \{[^}]*"longest_own_cycles": (\d+))re");
  EXPECT_GT(kit, main / 2) << text;
  EXPECT_LT(kit, main) << text;
  EXPECT_GT(kit_cycles, kit) << text;
  EXPECT_LT(kit_cycles, main_cycles) << text;
  EXPECT_EQ(own, main_cycles - kit_cycles) << text;
  EXPECT_EQ(number(R"re("screen.paint": \{[^}]*"kit_instructions": (\d+))re"), 0) << text;
  const long long kit_stack = number(R"re("kit_stack": (\d+))re");
  EXPECT_GT(kit_stack, 0) << text;
  EXPECT_LT(kit_stack, deepest) << text;
}

// --image-profile: per function, the cycles and instructions it ran, the
// most cycles first. Its totals are those of every call --image-counts
// tallies in the same run, gathered by instruction word instead of by
// call; the kit's are those of its functions' lines.
TEST_F(ImageE2e, ProfilesTheCyclesOfEachFunction) {
  Provide("rate-8000-mono.mp3", "track.mp3");
  const fs::path counts = dir_ / "counts.json";
  const fs::path profile = dir_ / "profile.txt";
  Play("image", "track.mp3", "",
       "--image-counts " + ShellQuoted(counts) + " --image-profile " + ShellQuoted(profile));
  const std::string json = ReadAll(counts);
  long long call_cycles = 0;
  long long call_instructions = 0;
  const std::regex call(R"re("instructions": (\d+), "longest": \d+, "cycles": (\d+))re");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), call); it != std::sregex_iterator();
       ++it) {
    call_instructions += std::stoll((*it)[1]);
    call_cycles += std::stoll((*it)[2]);
  }
  std::istringstream lines(ReadAll(profile));
  std::string header;
  std::getline(lines, header);
  std::smatch totals;
  ASSERT_TRUE(std::regex_search(
      header, totals, std::regex(R"re(all: (\d+) (\d+); the decoder kit: (\d+) (\d+)$)re")))
      << header;
  EXPECT_EQ(std::stoll(totals[1]), call_cycles) << header << "\n" << json;
  EXPECT_EQ(std::stoll(totals[2]), call_instructions) << header << "\n" << json;
  long long previous = std::stoll(totals[1]);
  long long kit_cycles = 0;
  std::set<std::string> functions;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    long long cycles = -1;
    long long instructions = -1;
    fields >> cycles >> instructions;
    std::string name;
    std::getline(fields >> std::ws, name);
    EXPECT_LE(cycles, previous) << line;
    EXPECT_GE(cycles, instructions) << line;
    EXPECT_GT(instructions, 0) << line;
    previous = cycles;
    // A template's name begins with its result type.
    const std::string function = name.substr(0, name.find('('));
    if (function.find("layer3::") != std::string::npos || function.starts_with("MP3") ||
        function.starts_with("xmp3_")) {
      kit_cycles += cycles;
    }
    functions.insert(function);
  }
  EXPECT_EQ(kit_cycles, std::stoll(totals[3]));
  for (const char* name : {"main", "ImaCodeBlock", "layer3::decode", "MP3Decode"}) {
    EXPECT_TRUE(functions.contains(name)) << name;
  }
  EXPECT_FALSE(functions.contains("RipStop"));
}

// --image-coverage: per function, the instructions that ran and those it
// has. A run that plays and rips nothing enters main and the tick's refill,
// never the rip; every function has as many instructions as its symbol's
// size says.
TEST_F(ImageE2e, WritesWhichInstructionsRan) {
  Provide("rate-8000-mono.mp3", "track.mp3");
  const fs::path coverage = dir_ / "coverage.txt";
  Play("image", "track.mp3", "", "--image-coverage " + ShellQuoted(coverage));
  ElfEdit elf(ReadAll(kImage));
  std::map<std::string, std::pair<long, long>> functions;
  std::istringstream lines(ReadAll(coverage));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("#")) continue;
    std::istringstream fields(line);
    std::string name;
    long run = -1;
    long present = -1;
    fields >> name >> run >> present;
    functions[name] = {run, present};
  }
  for (const char* name : {"main", "_Z11FillBuffer1v", "_Z7RipStopv"}) {
    ASSERT_TRUE(functions.contains(name)) << name;
    const auto size = elf.SymbolSize(name);
    ASSERT_TRUE(size) << name;
    EXPECT_EQ(functions[name].second, static_cast<long>(*size / 4)) << name;
  }
  EXPECT_GT(functions["main"].first, 0);
  EXPECT_LE(functions["main"].first, functions["main"].second);
  EXPECT_GT(functions["_Z11FillBuffer1v"].first, 0);
  EXPECT_EQ(functions["_Z7RipStopv"].first, 0);
}

// The cycles of a loop the image runs, counted through the emulator: the
// player's UpdateCSMname (called once, by main) branches to a loop, written
// over the start of RipToFile (which a run that rips nothing never calls),
//   mov r2, #times; 1: subs r2, r2, #1; bne 1b; bx lr
// Two runs whose loops differ by 1000 passes differ in main's cycles by
// 1000 passes, whatever the rest of main costs.
struct LoopCase {
  const char* name;
  const char* processor;  // the options that set it up
  uint64_t pass;          // the cycles of one pass, counted by hand
};

const LoopCase kLoops[] = {
    // The loop's line filled once, then subs 1 and a taken bne 3.
    {"Cached", "", 1 + 3},
    // Without caches each fetch is a one-word read, 10 + 2: subs 12 + 1,
    // bne 12 + 3.
    {"Uncached", "--image-cache 0,0 --image-wait 10", 13 + 15},
    // A slower memory changes nothing once the loop is in the cache.
    {"CachedSlowMemory", "--image-wait 40", 1 + 3},
};

class ImageLoop : public ImageE2e, public ::testing::WithParamInterface<LoopCase> {
 protected:
  // main's instructions and cycles with the loop of `immediate` (an ARM
  // data-processing immediate) passes.
  std::pair<long long, long long> MainCounts(uint32_t immediate) {
    ElfEdit elf(ReadAll(kImage));
    const auto caller = elf.Symbol("_Z13UpdateCSMnamev");
    const auto loop = elf.Symbol("_Z9RipToFilel");
    EXPECT_TRUE(caller && loop) << "no UpdateCSMname or RipToFile in the image";
    if (!caller || !loop) return {-1, -1};
    const uint32_t branch = 0xEA000000 | (((*loop - (*caller + 8)) >> 2) & 0x00FFFFFF);
    elf.Patch("_Z13UpdateCSMnamev", {branch});
    elf.Patch("_Z9RipToFilel", {0xE3A02000 | immediate, 0xE2522001, 0x1AFFFFFD, 0xE12FFF1E});
    const std::string& bytes = elf.bytes();
    const fs::path patched = dir_ / "loop.elf";
    std::ofstream(patched, std::ios::binary) << bytes;
    const fs::path counts = dir_ / "counts.json";
    Provide("rate-8000-mono.mp3", "track.mp3");
    // Each run as the first: a settings file saved by the one before would
    // change what main reads.
    fs::remove(Drive("image") / "Zbin" / "Plinkor.dat");
    const ShellResult result =
        Shell(std::string(PLINKOR_BINARY) +
              " --headless --max-time 1s --drive 0=" + ShellQuoted(Drive("image")) + " --image " +
              ShellQuoted(patched) + " --image-counts " + ShellQuoted(counts) + " " +
              GetParam().processor + " " + ShellQuoted(Drive("image") / "Music" / "track.mp3"));
    EXPECT_EQ(result.status, 0) << result.out;
    const std::string text = ReadAll(counts);
    std::smatch found;
    if (!std::regex_search(text, found,
                           std::regex(R"re("main": \{"calls": 1, "instructions": (\d+), )re"
                                      R"re("longest": \d+, "cycles": (\d+))re"))) {
      ADD_FAILURE() << text;
      return {};
    }
    return {std::stoll(found[1]), std::stoll(found[2])};
  }
};

TEST_P(ImageLoop, TakesTheCyclesCountedByHand) {
  // 1000 is 0xFA rotated right by 30, 2000 0x7D by 28.
  const auto [instructions_1000, cycles_1000] = MainCounts(0xF00 | 0xFA);
  const auto [instructions_2000, cycles_2000] = MainCounts(0xE00 | 0x7D);
  EXPECT_EQ(instructions_2000 - instructions_1000, 2000);
  EXPECT_EQ(cycles_2000 - cycles_1000, static_cast<long long>(1000 * GetParam().pass));
}

INSTANTIATE_TEST_SUITE_P(Processors, ImageLoop, ::testing::ValuesIn(kLoops),
                         [](const auto& p) { return std::string(p.param.name); });

// The image with `code` written over the first instructions of the
// function `symbol`.
std::string Patched(const std::string& symbol, const std::vector<uint32_t>& code) {
  ElfEdit elf(ReadAll(kImage));
  EXPECT_TRUE(elf.Patch(symbol, code)) << symbol;
  return elf.bytes();
}

constexpr uint32_t kUdf = 0xE7F000F0;
constexpr uint32_t kBranchToItself = 0xEAFFFFFE;  // b .

// A fault inside the image: one line naming where, and exit status 1. Each
// case writes its instructions (and the data after them) over the entry
// point's first ones. The heap's 16 MiB end at 0x02000000 and the first
// stack's 16 KiB at 0x08005000, with nothing mapped after them.
struct FaultCase {
  const char* name;
  std::vector<uint32_t> code;
  const char* said;
};

const FaultCase kFaults[] = {
    {"UndefinedInstruction", {kUdf}, "undefined instruction 0xe7f000f0"},
    // mov r0, #0x02000000; sub r0, r0, #4; mov r1, #64; svc #0x11D
    {"BlockPastGuestMemory",
     {0xE3A00402, 0xE2400004, 0xE3A01040, 0xEF00011D},
     "zero (0x11D) was handed 64 bytes at 0x01fffffc, outside guest memory"},
    // The format "abcdefgh" into 4 bytes below the end of the heap:
    // mov r0, #0x02000000; sub r0, r0, #4; add r1, pc, #4; svc #0x16; udf;
    // then the text.
    {"FormatPastGuestMemory",
     {0xE3A00402, 0xE2400004, 0xE28F1004, 0xEF000016, kUdf, 0x64636261, 0x68676665, 0},
     "format (0x16) was handed 9 bytes at 0x01fffffc, outside guest memory"},
    // A folder record of 372 bytes 4 below the end of the heap:
    // mov r0, #0x02000000; sub r0, r0, #4; mov r1, #0; mov r2, #0; svc #0x6B
    {"FolderRecordPastGuestMemory",
     {0xE3A00402, 0xE2400004, 0xE3A01000, 0xE3A02000, 0xEF00006B, kUdf},
     "find_first (0x6B) was handed 372 bytes at 0x01fffffc, outside guest memory"},
    // An error word just past the end of the heap:
    // mov r3, #0x02000000; mov r0, #0; svc #0x0A
    {"ErrorWordPastGuestMemory",
     {0xE3A03402, 0xE3A00000, 0xEF00000A, kUdf},
     "open (0x0A) was handed 4 bytes at 0x02000000, outside guest memory"},
    // An error word at an address that is no multiple of 4, which the host
    // would write as a word: mov r3, #0x02000000; sub r3, r3, #6;
    // mov r0, #0; svc #0x0A
    {"MisalignedErrorWord",
     {0xE3A03402, 0xE2433006, 0xE3A00000, 0xEF00000A, kUdf},
     "open (0x0A) was handed 0x01fffffa, which is not a multiple of 4"},
    // mov r0, #0x02000000; sub r0, r0, #4; svc #0x4E
    {"TimerPastGuestMemory",
     {0xE3A00402, 0xE2400004, 0xEF00004E, kUdf},
     "timer_stop (0x4E) was handed 16 bytes at 0x01fffffc, outside guest memory"},
    // A wide string whose body of 100 characters starts 2 below the end of
    // the heap: add r0, pc, #8 (the header); add r1, pc, #24 (the format);
    // svc #0x124; udf; the header; "abc".
    {"WideStringBodyPastGuestMemory",
     {0xE28F0008, 0xE28F1018, 0xEF000124, kUdf, 0x01FFFFFE, 0x55AACCCC, 0x3333AA55, 0, 100,
      0x00636261},
     "ws_format (0x124) was handed 202 bytes at 0x01fffffe, outside guest memory"},
    // The fifth argument, above the word a stub pushes, from a stack that
    // ends 2 bytes on (the first stack ends at 0x08005000): mov sp,
    // #0x08000000; add sp, sp, #0x5000; sub sp, sp, #6; mov r3, #0;
    // svc #0x0F
    {"StackArgumentPastGuestMemory",
     {0xE3A0D302, 0xE28DDA05, 0xE24DD006, 0xE3A03000, 0xEF00000F, kUdf},
     "seek (0x0F) takes argument 5 from the stack at 0x08004ffe, outside guest memory"},
    // Into Thumb state: add ip, pc, #1; bx ip; then movs r0, #3; svc #0x9A
    // (the volume); udf. The call is served, and the fault is named where
    // the Thumb instruction stands.
    {"ThumbSupervisorCall",
     {0xE28FC001, 0xE12FFF1C, 0xDF9A2003, 0xDE00DE00},
     "(main+0xc): undefined instruction 0x0000de00"},
    // The release of a stack address that is no block of the heap, named by
    // its guest address (the first stack's bottom): mov r0, #0x08000000;
    // add r0, r0, #0x1000; svc #0x15
    {"GuestAddressOfAWildRelease",
     {0xE3A00302, 0xE2800A01, 0xEF000015, kUdf},
     "0x08001000 is no block"},
};

class ImageFault : public ImageE2e, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ImageFault, EndsTheRunWithOneLineAndStatus1) {
  const ShellResult result = RunSpoiled(Patched("main", GetParam().code));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find(GetParam().said), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("(main+0x"), std::string::npos) << result.out;
  // Guest addresses only: never one of the host's mappings.
  EXPECT_EQ(result.out.find("0x7f"), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Faults, ImageFault, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// What the ARM926EJ-S does that a looser processor would let pass: each
// case names the instruction where the run ends.
struct SiliconCase {
  const char* name;
  std::vector<uint32_t> code;
  const char* where;  // the function and the offset it names
  const char* said;
};

const SiliconCase kSilicon[] = {
    // An instruction of ARMv6 and later: rev r0, r1.
    {"Armv6Instruction", {0xE6BF0F31}, "(main+0x0)", "undefined instruction 0xe6bf0f31"},
    // sub r3, sp, #15 (sp is 8-aligned, so r3 is odd); str r0, [r3]
    {"UnalignedWordStore",
     {0xE24D300F, 0xE5830000},
     "(main+0x4)",
     "alignment fault: a 4-byte write to 0x"},
    // sub r3, sp, #15; ldrh r0, [r3]
    {"UnalignedHalfwordLoad",
     {0xE24D300F, 0xE1D300B0},
     "(main+0x4)",
     "alignment fault: a 2-byte read from 0x"},
    // A recursion without end: push {lr}; bl main
    {"StackOverflow",
     {0xE52DE004, 0xEBFFFFFD},
     "(main+0x0)",
     "stack overflow: the firmware context's 16384-byte stack is used up"},
    // In SVC mode a supervisor call overwrites LR, as the processor takes
    // it: msr cpsr_c, #0xd3; mov lr, #0; svc #0x8188 (the screen's width);
    // cmp lr, #0; beq to the second udf; udf #2 (LR changed); udf #1 (LR
    // kept, as a stub that relies on it would need).
    {"SupervisorCallInSvcModeOverwritesLr",
     {0xE321F0D3, 0xE3A0E000, 0xEF008188, 0xE35E0000, 0x0A000000, 0xE7F000F2, 0xE7F000F1},
     "(main+0x14)",
     "undefined instruction 0xe7f000f2"},
};

class ImageSilicon : public ImageE2e, public ::testing::WithParamInterface<SiliconCase> {};

TEST_P(ImageSilicon, EndsTheRunAtTheInstruction) {
  const ShellResult result = RunSpoiled(Patched("main", GetParam().code));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find(GetParam().said), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(GetParam().where), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Silicon, ImageSilicon, ::testing::ValuesIn(kSilicon),
                         [](const auto& p) { return std::string(p.param.name); });

// The service stubs return in every processor mode: main switches to SVC
// mode and calls the stub of the screen's width, whose supervisor call then
// overwrites LR; the stub still comes back, to the undefined instruction
// after the call. (A stub that kept its return address in LR would return
// to itself until the budget ran out.)
TEST_F(ImageE2e, ServiceStubsReturnInSvcMode) {
  ElfEdit elf(ReadAll(kImage));
  const auto main = elf.Symbol("main");
  const auto stub = elf.Symbol("fw_screen_w");
  ASSERT_TRUE(main && stub);
  // bl from main+4: the offset counts from main+12, in words.
  const uint32_t call = 0xEB000000u | (((*stub - (*main + 12)) >> 2) & 0x00FFFFFFu);
  ASSERT_TRUE(elf.Patch("main", {0xE321F0D3, call, 0xE7F000F3}));
  const ShellResult result = RunSpoiled(elf.bytes(), "--image-budget 20000000");
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_NE(result.out.find("(main+0x8): undefined instruction 0xe7f000f3"), std::string::npos)
      << result.out;
}

// An image that loops: a call into it that never returns, nor calls the
// firmware, is a fault once it has run its budget of instructions, on the
// firmware thread and on the run-later worker alike. (The player's own
// longest stretch without a service call, decoding in main, is some ten
// million instructions.)
TEST_F(ImageE2e, ACallThatRunsPastItsBudgetIsAFaultNamingWhere) {
  const ShellResult result =
      RunSpoiled(Patched("main", {kBranchToItself}), "--image-budget 2000000");
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_NE(result.out.find("(main+0x0): the call of the image (main) ran 2000000 instructions "
                            "without returning or calling the firmware"),
            std::string::npos)
      << result.out;
}

TEST_F(ImageE2e, ARipThatLoopsRunsIntoTheBudget) {
  Provide("rate-44100-stereo.mp3", "track.mp3");
  const fs::path broken = WriteSpoiled(Patched("_Z9RipToFilel", {kBranchToItself}));
  const ShellResult result = Shell(
      std::string(PLINKOR_BINARY) + " --headless --drive 0=" + ShellQuoted(Drive("image")) +
      " --image " + ShellQuoted(broken) + " --image-budget 40000000 --keys " +
      ShellQuoted(std::string(kRip30)) + " " + ShellQuoted(Drive("image") / "Music" / "track.mp3"));
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_NE(result.out.find("(_Z9RipToFilel+0x0): the call of the image (later) ran 40000000"),
            std::string::npos)
      << result.out;
}

TEST_F(ImageE2e, TheBudgetIsAWholeNumberForAnImage) {
  for (const char* bad : {"0", "-3", "lots", "1e9"}) {
    const ShellResult result = RunSpoiled(ReadAll(kImage), std::string("--image-budget ") + bad);
    EXPECT_EQ(result.status, 2) << bad << ": " << result.out;
    EXPECT_NE(result.out.find("bad --image-budget"), std::string::npos) << result.out;
  }
  const ShellResult alone = Shell(std::string(PLINKOR_BINARY) + " --headless --image-budget 5 " +
                                  ShellQuoted(fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3"));
  EXPECT_EQ(alone.status, 2) << alone.out;
  EXPECT_NE(alone.out.find("--image-budget needs --image"), std::string::npos) << alone.out;
}

// A signal to a run whose image loops ends it as a signal ends any run:
// the screen closed as at power-off where there is one (so the settings
// are saved), and the status 128 + the signal's number.
struct HangCase {
  const char* name;
  const char* function;  // where the image loops, as its symbol table says
  const char* keys;
  int signal;
  bool saves;  // a screen was open, so the close saved the settings
};

const HangCase kHangs[] = {
    {"MainOnSigint", "main", "", SIGINT, false},
    {"KeyHandlerOnSigterm", "_Z5OnKeyP12ScreenRecordPK10KeyMessage", "select", SIGTERM, true},
    {"TickOnSighup", "_Z2PBP5Timer", "", SIGHUP, true},
};

class ImageHang : public ImageE2e, public ::testing::WithParamInterface<HangCase> {};

TEST_P(ImageHang, EndsAtASignalAsAnyRunDoes) {
  const HangCase& loop = GetParam();
  Provide("rate-8000-mono.mp3", "track.mp3");
  const fs::path broken = WriteSpoiled(Patched(loop.function, {kBranchToItself}));
  plinkor::test::ProgramFolder folder;
  std::vector<std::string> args = {"--headless", "--drive", "0=" + Drive("image").string(),
                                   "--image", broken.string()};
  if (*loop.keys) args.insert(args.end(), {"--keys", loop.keys});
  args.push_back((Drive("image") / "Music" / "track.mp3").string());
  const auto child = folder.Start(args);
  // Long enough for the run to reach its loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(child->Signal(loop.signal));
  const plinkor::test::ChildEnd end = child->Wait(std::chrono::seconds(30));
  ASSERT_FALSE(end.timed_out) << "the signal did not end the run";
  EXPECT_EQ(end.status, 128 + loop.signal) << folder.Err();
  EXPECT_EQ(fs::exists(Drive("image") / "Zbin" / "Plinkor.dat"), loop.saves) << folder.Err();
}

INSTANTIATE_TEST_SUITE_P(Hangs, ImageHang, ::testing::ValuesIn(kHangs),
                         [](const auto& p) { return std::string(p.param.name); });

// A file that is no image the loader can place: one line, status 2, never
// a read outside the file.
struct BadImageCase {
  const char* name;
  void (*spoil)(std::string& elf);
  const char* said;
};

// A string table of the symbols that claims to lie at the top of the
// address space (its offset plus its size wraps past 32 bits): one line,
// status 2, and nothing read outside the file.
TEST_F(ImageE2e, SymbolNamesPastTheFileAreAUsageError) {
  ElfEdit elf(ReadAll(kImage));
  std::string& bytes = elf.bytes();
  ASSERT_GE(bytes.size(), 52u);
  const uint32_t shoff = elf.Word(32);
  const uint32_t shnum = elf.Word(48) & 0xFFFF;
  bool spoiled = false;
  for (uint32_t i = 0; i < shnum; ++i) {
    const std::size_t header = shoff + 40 * i;
    if (elf.Word(header + 4) != 2) continue;  // SHT_SYMTAB
    const std::size_t strtab = shoff + 40 * elf.Word(header + 24);
    elf.PutWord(strtab + 16, 0xFFFFFF00u);
    elf.PutWord(strtab + 20, 0x00000200u);
    spoiled = true;
  }
  ASSERT_TRUE(spoiled);
  const ShellResult result = RunSpoiled(bytes);
  EXPECT_EQ(result.status, 2) << result.out;
  EXPECT_NE(result.out.find("its symbol names lie outside the file"), std::string::npos)
      << result.out;
}

// A file of notes given for the image: one line, status 2.
TEST_F(ImageE2e, ATextFileIsAUsageErrorOfOneLine) {
  const ShellResult result = RunSpoiled("# notes\n");
  EXPECT_EQ(result.status, 2) << result.out;
  EXPECT_NE(result.out.find("it is no ELF file; give the handset image"), std::string::npos)
      << result.out;
}

// An image that is not there: the reason, and where one is made.
TEST_F(ImageE2e, AMissingImageIsAUsageErrorWithItsReason) {
  Provide("rate-8000-mono.mp3", "track.mp3");
  const ShellResult result =
      Shell(std::string(PLINKOR_BINARY) + " --headless --drive 0=" + ShellQuoted(Drive("image")) +
            " --image " + ShellQuoted(dir_ / "none.elf") + " " +
            ShellQuoted(Drive("image") / "Music" / "track.mp3"));
  EXPECT_EQ(result.status, 2) << result.out;
  EXPECT_NE(result.out.find("none.elf: No such file or directory"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("make arm-check"), std::string::npos) << result.out;
  EXPECT_EQ(plinkor::test::SplitLines(result.out).size(), 1u) << result.out;
}

}  // namespace
