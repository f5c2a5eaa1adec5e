// The output ring and the playback tick, driven through the host firmware:
// the tick is run with the wave player's position set by hand, so each case
// shows which half it refills, what it takes from the track and what it
// leaves in the player's state; one run lets the emulated clock play a
// whole track through the real wave player.
#include "playback/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/memory.h"
#include "firmware/sound.h"
#include "firmware/timer.h"
#include "host/app/decode.h"
#include "host/firmware/firmware.h"
#include "host/firmware/kernel.h"
#include "host/firmware/memory.h"
#include "host/firmware/sound.h"
#include "playback/ima_adpcm.h"
#include "playback/track_source.h"
#include "shell/state.h"
#include "tests/support/player_state.h"

namespace {

constexpr uint32_t kHalfSamples = 64 * kBlockTaken;  // taken per refill
constexpr const char* kLong = "4:\\rate-44100-stereo.mp3";
constexpr const char* kShort = "4:\\rate-8000-mono.mp3";
constexpr const char* kMissing = "4:\\missing.mp3";

class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    plinkor::test::ResetPlayerState();
    host::app::boot_track_folder(PLINKOR_FIXTURES);
    SoftVol = 1;
    AudioInit();
  }

  void TearDown() override {
    // As the teardown at close does it.
    fw_timer_stop(&timer);
    if (TickPending != 0) FreeMp3();
    TickPending = 0;
    AudioTerminate();
    fw_free(filename);
    host::fw::set_wave_tap({});
    EXPECT_TRUE(host::fw::held_blocks().empty()) << "a block of the track source is still held";
  }

  static void SetTrack(const char* path) { std::memcpy(filename, path, std::strlen(path) + 1); }

  // The first `count` samples of the track's stream, from a run of its own.
  static std::vector<int16_t> Stream(const char* path, std::size_t count) {
    SetTrack(path);
    Mp3Init();
    std::vector<int16_t> out(count);
    for (auto& sample : out) sample = static_cast<int16_t>(GetSound());
    FreeMp3();
    return out;
  }

  // How many samples the track's stream holds, from a run of its own.
  static std::size_t StreamLength(const char* path) {
    SetTrack(path);
    Mp3Init();
    std::size_t length = 0;
    while (PlayMp3 != 0) {
      GetSound();
      ++length;
    }
    FreeMp3();
    return length;
  }

  static void Start(const char* path) {
    SetTrack(path);
    Mp3Init();
    AudioStart();
  }

  static uint8_t* Ring() { return WaveParams->ring_end - kRingSize; }

  // The tick, with the wave player at `offset` bytes from the ring's start.
  static void TickAt(int32_t offset) {
    fw_timer_stop(&timer);  // this call is the timer's run
    WaveParams->playing =
        reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(Ring()) +
                                         static_cast<uintptr_t>(static_cast<intptr_t>(offset)));
    PB(&timer);
  }
  // The tick once the player has left the half due for a refill.
  static void TickRefill() { TickAt(currbuf == 0 ? 16640 : 0); }

  static int16_t BlockSample0(const uint8_t* block) {
    return static_cast<int16_t>(block[0] | block[1] << 8);
  }

  // Whether `block` is the coding of samples[0..504] from the step index
  // its header records, byte for byte (the encoder has tests of its own).
  static ::testing::AssertionResult Codes(const uint8_t* block, const int16_t* samples) {
    const int16_t carried = ima_step;
    ima_step = block[2];
    uint8_t want[kBlockBytes];
    ImaCodeBlock(samples, want);
    ima_step = carried;
    for (uint32_t i = 0; i < kBlockBytes; ++i) {
      if (block[i] != want[i]) return ::testing::AssertionFailure() << "byte " << i << " differs";
    }
    return ::testing::AssertionSuccess();
  }
};

// ---- Which half a tick refills.

enum class Half { none, first, second };

struct OffsetCase {
  const char* name;
  int8_t currbuf;
  int32_t offset;
  Half refilled;
  int8_t currbuf_after;
};

const OffsetCase kOffsets[] = {
    {"SecondHalfOnceThePlayerIsInTheFirst", 1, 256, Half::second, 0},
    {"NegativeOffsetCountsAsTheFirstHalf", 1, -256, Half::second, 0},
    {"NothingAtExactly16384WhenTheSecondIsDue", 1, 16384, Half::none, 1},
    {"NothingAtExactly16384WhenTheFirstIsDue", 0, 16384, Half::none, 0},
    {"FirstHalfOnceThePlayerIsPastTheMiddle", 0, 16640, Half::first, 1},
    {"NotTheFirstHalfWhileThePlayerIsInIt", 0, 256, Half::none, 0},
    {"NotTheSecondHalfWhileThePlayerIsInIt", 1, 20000, Half::none, 1},
};

class Offsets : public Output, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(Offsets, RefillTheHalfThePlayerHasLeft) {
  const OffsetCase& c = GetParam();
  Start(kLong);
  TickAt(0);  // the first tick finds the ring
  currbuf = c.currbuf;
  std::memset(Ring(), 0x5A, kRingSize);
  const uint32_t played = PlayTime;
  TickAt(c.offset);
  const auto untouched = [](const uint8_t* from) {
    return std::all_of(from, from + kHalfSize, [](uint8_t b) { return b == 0x5A; });
  };
  EXPECT_EQ(!untouched(Ring()), c.refilled == Half::first);
  EXPECT_EQ(!untouched(Ring() + kHalfSize), c.refilled == Half::second);
  EXPECT_EQ(currbuf, c.currbuf_after);
  EXPECT_EQ(PlayTime - played, c.refilled == Half::none ? 0u : kHalfSamples);
}

INSTANTIATE_TEST_SUITE_P(Positions, Offsets, ::testing::ValuesIn(kOffsets),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- What a refill takes from the track.

TEST_F(Output, PauseTakesNothingAndResumesWithTheNextSample) {
  const std::vector<int16_t> stream = Stream(kLong, 4 * kHalfSamples);
  Start(kLong);
  TickAt(0);  // blocks 64..127 of the stream into the second half
  ASSERT_EQ(PlayTime, kHalfSamples);
  Paused = 1;
  WaveParams->pass_mark = 7;
  TickAt(16640);
  EXPECT_EQ(PlayTime, kHalfSamples) << "paused blocks do not count";
  EXPECT_EQ(WaveParams->pass_mark, 0) << "the first half's refill marks the pass";
  for (uint32_t b = 0; b < 64; ++b) {
    ASSERT_EQ(BlockSample0(Ring() + b * kBlockBytes), 0) << "block " << b << " is not silence";
  }
  EXPECT_TRUE(std::all_of(wave, wave + kBlockTaken, [](int16_t s) { return s == 0; }));

  Paused = 0;
  TickAt(0);
  EXPECT_EQ(PlayTime, 2 * kHalfSamples);
  // The stream goes on at block 128, its first block after the pause.
  EXPECT_EQ(BlockSample0(Ring() + kHalfSize), stream[128 * kBlockTaken]);
  EXPECT_TRUE(Codes(Ring() + kHalfSize + 63 * kBlockBytes, stream.data() + 191 * kBlockTaken));
}

struct LevelCase {
  const char* name;
  int8_t soft_vol;
};

const LevelCase kLevels[] = {{"Full", 1}, {"Quiet", 16}, {"ZeroIsSilence", 0}};

class Levels : public Output, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(Levels, DivideEverySampleTruncatingTowardZero) {
  const int8_t divisor = GetParam().soft_vol;
  const std::vector<int16_t> stream = Stream(kLong, 2 * kHalfSamples);
  SoftVol = divisor;
  Start(kLong);
  TickAt(0);
  // The refill's last block is stream block 127, divided.
  const auto* last = stream.data() + 127 * kBlockTaken;
  std::vector<int16_t> divided(kBlockTaken);
  bool truncation_shows = false;
  for (uint32_t i = 0; i < kBlockTaken; ++i) {
    // -15 / 16 is 0 and -17 / 16 is -1: toward zero, not down.
    divided[i] = static_cast<int16_t>(divisor == 0 ? 0 : last[i] / divisor);
    truncation_shows |= divisor > 1 && last[i] < 0 && last[i] % divisor != 0;
  }
  EXPECT_TRUE(Codes(Ring() + kRingSize - kBlockBytes, divided.data()));
  if (divisor != 1) {
    // Divided into `wave`, sample by sample: codes alone may not tell a
    // sample rounded the other way.
    for (uint32_t i = 0; i < kBlockTaken; ++i) {
      ASSERT_EQ(wave[i], divided[i]) << "sample " << i << " of " << last[i];
    }
  }
  if (divisor > 1) {
    EXPECT_TRUE(truncation_shows) << "the block shows no rounding";
  }
  EXPECT_EQ(BlockSample0(Ring() + kHalfSize),
            divisor == 0 ? 0 : stream[64 * kBlockTaken] / divisor);
}

INSTANTIATE_TEST_SUITE_P(SoftVol, Levels, ::testing::ValuesIn(kLevels),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Stops and switches.

TEST_F(Output, APendingTickWithPlayingZeroStopsAndDoesNotSwitch) {
  std::vector<int16_t> heard;
  host::fw::set_wave_tap(
      [&](std::span<const int16_t> s, uint32_t) { heard.insert(heard.end(), s.begin(), s.end()); });
  Start(kLong);
  TickAt(0);
  Playing = 0;
  newfile = 1;
  SetTrack(kShort);
  const uint8_t* track_buffer = MP3Buf;
  TickAt(0);
  EXPECT_EQ(TickPending, 0);
  EXPECT_EQ(newfile, 1) << "left for the next start to clear";
  EXPECT_EQ(PlayTime, 0u);
  EXPECT_EQ(*WaveControl(WaveParams), 0);
  EXPECT_FALSE(host::fw::find_block(track_buffer)) << "the track was not released";
  EXPECT_TRUE(std::all_of(ima1 + 60, ima1 + 316, [](uint8_t b) { return b == 0; }));
  host::fw::run_idle();
  EXPECT_FALSE(host::fw::next_due_us()) << "the tick runs no more";

  // The wave player holds the one-block silent image, then falls silent.
  const host::fw::WaveStatus status = host::fw::wave_status();
  EXPECT_TRUE(status.playing);
  EXPECT_FALSE(status.ring);
  EXPECT_EQ(status.rate, 44100u);
  host::fw::advance(1'000'000);
  EXPECT_EQ(heard, std::vector<int16_t>(kBlockSamples, 0));
  EXPECT_FALSE(host::fw::wave_playing());
}

TEST_F(Output, ASwitchRebuildsTheImageAndRestartsThroughAudioStart) {
  Start(kShort);
  TickAt(0);
  Paused = 1;
  Volume = 3;
  fw_volume(0);
  SetTrack(kLong);
  newfile = 1;
  const int64_t now = host::fw::now_us();
  TickAt(0);
  EXPECT_EQ(newfile, 0);
  EXPECT_EQ(PlayTime, 0u);
  EXPECT_EQ(Paused, 0);
  EXPECT_EQ(currbuf, 2);
  EXPECT_EQ(TickPending, 1);
  EXPECT_EQ(*WaveControl(WaveParams), 128);
  host::fw::run_idle();  // the repaints
  EXPECT_EQ(host::fw::next_due_us(), now + 16 * host::fw::kTickMs * 1000);
  const host::fw::WaveStatus status = host::fw::wave_status();
  EXPECT_TRUE(status.ring);
  EXPECT_EQ(status.rate, 44100u);
  EXPECT_EQ(status.volume, 0) << "the volume is set again at the first tick";
  EXPECT_EQ(std::memcmp(Ring(), ima1 + 60, kHalfSize), 0) << "the new track's first half";
  TickAt(0);
  EXPECT_EQ(host::fw::wave_status().volume, 3);
}

// ---- The generator and the end of a track.

struct DrawCase {
  const char* name;
  const char* track;
  int8_t paused;
  uint32_t seed;  // after four ticks that refill
};

// From load the generator gives 1, then 134775814.
const DrawCase kDraws[] = {
    {"OncePerFirstHalfRefill", kLong, 0, 134775814},
    {"AlsoWhilePaused", kLong, 1, 134775814},
    // Refills 1, 2 and 3, the end-of-track rule stops, the fourth tick
    // stops playback and draws nothing.
    {"AfterTheEndButNotOnceStopped", kMissing, 0, 1},
};

class Draws : public Output, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(Draws, AdvanceTheGeneratorOncePerPass) {
  Start(GetParam().track);
  Paused = GetParam().paused;
  TickRefill();  // the second half
  EXPECT_EQ(randseed, 0u);
  TickRefill();  // the first half
  EXPECT_EQ(randseed, 1u);
  TickRefill();
  TickRefill();
  EXPECT_EQ(randseed, GetParam().seed);
}

INSTANTIATE_TEST_SUITE_P(Generator, Draws, ::testing::ValuesIn(kDraws),
                         [](const auto& p) { return std::string(p.param.name); });

struct EndCase {
  const char* name;
  const char* track;
  uint8_t loop;
};

const EndCase kEnds[] = {
    {"MissingTrackStops", kMissing, 0},
    {"MissingTrackRepeats", kMissing, 1},
    {"ShortTrackStops", kShort, 0},
    {"LongerTrackRepeats", kLong, 1},
};

class Ends : public Output, public ::testing::WithParamInterface<EndCase> {};

// The refill in which the stream runs out counts 1 (the first fill does
// not count), the next 2, the one after that 3, and then the rule runs.
TEST_P(Ends, TheRuleRunsAfterThreeRefillsOfSilence) {
  const EndCase& c = GetParam();
  const std::size_t length = StreamLength(c.track);
  // The block that takes the stream's last sample, and the half it is in.
  const auto last_half = static_cast<int>(length == 0 ? 0 : (length - 1) / kBlockTaken / 64);
  const int refills = std::max(last_half, 1) + 2;
  loop = c.loop;
  Start(c.track);
  for (int refill = 1; refill < refills; ++refill) {
    TickRefill();
    ASSERT_EQ(Playing, 1) << "refill " << refill;
    ASSERT_EQ(newfile, 0) << "refill " << refill;
    EXPECT_EQ(offcount, std::max(0, refill - (refills - 3))) << "refill " << refill;
  }
  TickRefill();
  EXPECT_EQ(offcount, 0);
  EXPECT_EQ(Playing, c.loop == 1 ? 1 : 0);
  EXPECT_EQ(newfile, c.loop == 1 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Tracks, Ends, ::testing::ValuesIn(kEnds),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- A whole track on the emulated clock.

class Clocked : public Output, public ::testing::WithParamInterface<const char*> {};

TEST_P(Clocked, PlaysNoBlockBeforeItWasRefilledAndStopsAtTheEnd) {
  const std::size_t length = StreamLength(GetParam());
  // The blocks that hold the stream, all of them heard.
  const auto audio = static_cast<int64_t>((length + kBlockTaken - 1) / kBlockTaken * kBlockSamples);
  Start(GetParam());
  constexpr int64_t kStep = 40'000;
  for (int i = 0; i < 1000 && host::fw::wave_status().samples < audio; ++i) {
    host::fw::advance(kStep);
  }
  // Until here every block held the track's audio, which never repeats.
  const host::fw::WaveStatus status = host::fw::wave_status();
  ASSERT_GE(status.samples, audio);
  EXPECT_EQ(status.pattern_blocks, 0) << "a block was played that nothing had written";
  EXPECT_EQ(status.unchanged_blocks, 0) << "a block was played again without a refill";
  for (int i = 0; i < 1000 && (TickPending != 0 || host::fw::wave_playing()); ++i) {
    host::fw::advance(kStep);
  }
  EXPECT_EQ(Playing, 0);
  EXPECT_EQ(TickPending, 0);
  EXPECT_FALSE(host::fw::wave_playing());
  EXPECT_EQ(host::fw::wave_status().pattern_blocks, 0);
}

INSTANTIATE_TEST_SUITE_P(Tracks, Clocked,
                         ::testing::Values("4:\\rate-8000-mono.mp3", "4:\\rate-48000-stereo.mp3"),
                         [](const auto& p) {
                           return std::string(p.index == 0 ? "Mono8000" : "Stereo48000");
                         });

}  // namespace
