// The wave player: a ring played block by block in a circle at exactly the
// clock's pace, refills heard when they come before the player, the stop
// image, the volume levels, the stale-block notes and the capture files.
//
// The images are built of "constant" blocks: sample 0 in the header, step
// index 0 and all codes 0, which any IMA ADPCM decoder plays as 505 copies
// of sample 0. So every sample heard names the block it came from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "firmware/memory.h"
#include "firmware/sound.h"
#include "host/firmware/fault.h"
#include "host/firmware/firmware.h"
#include "host/firmware/kernel.h"
#include "host/firmware/sound.h"
#include "playback/wav_header.h"
#include "tests/host/firmware/helpers.h"
#include "tests/support/wave_file.h"

namespace host::fw {
namespace {

using test::fault_of;
using test::TempFolder;

constexpr uint32_t kRing = 32768;
constexpr uint32_t kBlock = 256;
constexpr int64_t kSecond = 1'000'000;

std::vector<uint8_t> ConstantBlock(int16_t value) {
  std::vector<uint8_t> block(kBlock, 0);
  block[0] = static_cast<uint8_t>(value & 0xFF);
  block[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
  return block;
}

// A WAVE image at `rate` of the blocks `value(0)`, `value(1)`, ...
std::vector<uint8_t> Image(uint32_t rate, uint32_t blocks, int16_t (*value)(uint32_t)) {
  std::vector<uint8_t> image(WavHdr, WavHdr + kWavHeaderSize);
  for (uint32_t i = 0; i < 4; ++i) image[kWavRateOffset + i] = uint8_t(rate >> (8 * i));
  for (uint32_t b = 0; b < blocks; ++b) {
    const std::vector<uint8_t> block = ConstantBlock(value(b));
    image.insert(image.end(), block.begin(), block.end());
  }
  return image;
}

int16_t SlotPlusOne(uint32_t block) {
  return static_cast<int16_t>(block + 1);
}
int16_t Five(uint32_t) {
  return 5;
}
int16_t Thousand(uint32_t) {
  return 1001;
}
int16_t MinusThousand(uint32_t) {
  return -1001;
}

void Play(const std::vector<uint8_t>& image) {
  fw_play_mem(17, image.data(), static_cast<uint32_t>(image.size()), 0xFFFF, 0, 0);
}

class Sound : public ::testing::Test {
 protected:
  void SetUp() override {
    boot(Config{});
    set_wave_tap([this](std::span<const int16_t> samples, uint32_t rate) {
      heard_.insert(heard_.end(), samples.begin(), samples.end());
      rates_.push_back(rate);
    });
  }
  void TearDown() override {
    set_wave_tap({});
    set_audio_out({});
    set_wave_device(false);
  }

  // Moves the clock to `t` as the kernel does.
  static void At(int64_t t) {
    set_now_us(t);
    wave_clock(t);
  }
  static WaveState* State() { return *fw_wave_state_word(); }
  static uint8_t* Ring() { return State()->ring_end - kRing; }

  std::vector<int16_t> heard_;
  std::vector<uint32_t> rates_;
};

struct PaceCase {
  const char* name;
  uint32_t rate;
  int64_t at_us;
  std::size_t samples;
};

// floor(elapsed x rate / 1 s), worked out by hand.
const PaceCase kPace[] = {
    {"OneSecondAt8000", 8000, kSecond, 8000},
    {"OneMillisecondAt44100", 44100, 1000, 44},
    {"JustShortOfOneThousandAt44100", 44100, 22'675, 999},
    {"NineSecondsAt48000Wrapping", 48000, 9 * kSecond, 432'000},
    {"OneMicrosecondAt11025", 11025, 1, 0},
};

class Pace : public Sound, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(Pace, PlaysExactlyTheElapsedSamplesOfTheRingInACircle) {
  const PaceCase& c = GetParam();
  Play(Image(c.rate, 128, SlotPlusOne));
  // Played in two steps: the count depends on the time alone.
  At(c.at_us / 3);
  At(c.at_us);
  ASSERT_EQ(heard_.size(), c.samples);
  for (std::size_t i = 0; i < heard_.size(); ++i) {
    ASSERT_EQ(heard_[i], static_cast<int16_t>(i / 505 % 128 + 1)) << "sample " << i;
  }
  const std::size_t block = c.samples == 0 ? 0 : (c.samples - 1) / 505 % 128;
  EXPECT_EQ(State()->playing, Ring() + block * kBlock);
  EXPECT_TRUE(wave_playing());
  EXPECT_THAT(rates_, ::testing::Each(c.rate));
}

INSTANTIATE_TEST_SUITE_P(Rates, Pace, ::testing::ValuesIn(kPace),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Sound, TakesTheImageOverAndHearsRefillsMadeBeforeThePlayerGetsThere) {
  std::vector<uint8_t> image = Image(8000, 128, SlotPlusOne);
  Play(image);
  std::fill(image.begin(), image.end(), 0xEE);  // the player took its copy
  EXPECT_EQ(Ring()[0], 1);
  EXPECT_EQ(State()->ring_end, Ring() + kRing);

  At(100 * kSecond / 8000);  // 100 samples into block 0
  std::memcpy(Ring(), ConstantBlock(999).data(), kBlock);
  std::memcpy(Ring() + kBlock, ConstantBlock(777).data(), kBlock);
  At(1010 * kSecond / 8000);
  ASSERT_EQ(heard_.size(), 1010u);
  EXPECT_EQ(heard_[504], 1) << "block 0 was decoded when it started";
  EXPECT_EQ(heard_[505], 777) << "block 1 was refilled before it started";
  // The next pass hears the new block 0.
  At(128 * 505 * kSecond / 8000 + 1000);
  ASSERT_GT(heard_.size(), 128u * 505);
  EXPECT_EQ(heard_[128 * 505], 999);
}

TEST_F(Sound, TheStopImagePlaysItsOneBlockAndFallsSilent) {
  const std::vector<uint8_t> ring = Image(8000, 128, SlotPlusOne);
  Play(ring);
  At(kSecond / 10);
  const std::size_t before = heard_.size();
  const std::vector<uint8_t> stop = Image(8000, 1, Five);
  ASSERT_EQ(stop.size(), 316u);
  Play(stop);
  EXPECT_FALSE(wave_status().ring);
  At(10 * kSecond);
  EXPECT_EQ(heard_.size(), before + 505);
  EXPECT_TRUE(std::all_of(heard_.begin() + static_cast<std::ptrdiff_t>(before), heard_.end(),
                          [](int16_t s) { return s == 5; }));
  EXPECT_FALSE(wave_playing());
}

struct VolumeCase {
  const char* name;
  int32_t level;
  int16_t (*value)(uint32_t);
  int16_t heard;
};

// Linear: level / 4 of the sample, truncated toward zero; levels outside
// 0..4 play at the nearer end.
const VolumeCase kVolumes[] = {
    {"Mute", 0, Thousand, 0},
    {"Quarter", 1, Thousand, 250},
    {"QuarterNegative", 1, MinusThousand, -250},
    {"Half", 2, Thousand, 500},
    {"ThreeQuarters", 3, MinusThousand, -750},
    {"Full", 4, Thousand, 1001},
    {"AboveFull", 9, Thousand, 1001},
    {"BelowMute", -1, Thousand, 0},
};

class Volume : public Sound, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(Volume, ScalesWhatPlaysFromTheCallOn) {
  Play(Image(8000, 128, GetParam().value));
  At(kSecond / 80);  // 100 samples at full level
  fw_volume(GetParam().level);
  At(kSecond / 40);
  ASSERT_EQ(heard_.size(), 200u);
  EXPECT_EQ(heard_[99], GetParam().value(0));
  EXPECT_EQ(heard_[100], GetParam().heard);
  EXPECT_EQ(heard_[199], GetParam().heard);
}

INSTANTIATE_TEST_SUITE_P(Levels, Volume, ::testing::ValuesIn(kVolumes),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Sound, NotesPatternAndUnchangedBlocks) {
  // New heap memory, as the player's image is before it writes it.
  auto* image = static_cast<uint8_t*>(fw_alloc(kWavHeaderSize + kRing));
  std::memcpy(image, WavHdr, kWavHeaderSize);
  for (uint32_t b = 0; b < 64; ++b) {
    std::memcpy(image + kWavHeaderSize + b * kBlock, ConstantBlock(int16_t(b)).data(), kBlock);
  }
  fw_play_mem(17, image, kWavHeaderSize + kRing, 0xFFFF, 0, 0);
  fw_free(image);
  const int64_t pass = 128 * 505 * kSecond / 16000;  // the template's 16000 Hz
  At(pass - kSecond / 1000);
  EXPECT_EQ(wave_status().pattern_blocks, 64);
  EXPECT_EQ(wave_status().unchanged_blocks, 0);
  // Second pass: the first half rewritten, the second left as it was.
  for (uint32_t b = 0; b < 64; ++b) Ring()[b * kBlock] = static_cast<uint8_t>(b + 100);
  At(2 * pass - kSecond / 1000);
  EXPECT_EQ(wave_status().blocks, 256);
  EXPECT_EQ(wave_status().pattern_blocks, 128);
  EXPECT_EQ(wave_status().unchanged_blocks, 64);
}

// A WAVE file's rate and samples; 0 and none when it cannot be read.
std::pair<int, std::vector<int16_t>> ReadWave(const std::filesystem::path& path) {
  const auto wave = plinkor::test::ReadWaveFile(path);
  if (!wave) return {0, {}};
  return {wave->rate, wave->samples};
}

TEST_F(Sound, CaptureStartsANumberedFileAtEachChangeOfRate) {
  TempFolder folder;
  set_audio_out(folder.path() / "out.wav");
  Play(Image(8000, 128, Five));
  At(kSecond);
  Play(Image(22050, 128, Thousand));
  At(kSecond + kSecond / 2);
  Play(Image(22050, 1, SlotPlusOne));
  At(2 * kSecond);
  set_audio_out({});

  const auto [rate1, first] = ReadWave(folder.path() / "out.wav");
  EXPECT_EQ(rate1, 8000);
  EXPECT_EQ(first, std::vector<int16_t>(8000, 5));
  const auto [rate2, second] = ReadWave(folder.path() / "out-2.wav");
  EXPECT_EQ(rate2, 22050);
  ASSERT_EQ(second.size(), 11025u + 505);
  EXPECT_EQ(second[11024], 1001);
  EXPECT_EQ(second[11025], 1);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "out-3.wav"));
}

// The sound device's thread must never meet an exception (it would end the
// program at once): a capture write that fails there closes the capture and
// stops the run from the firmware thread, at its next run function. The
// file is limited to 4 KiB, so a write fails as on a full disk.
TEST_F(Sound, AWriteErrorOnTheDeviceThreadStopsTheRunOnTheFirmwareThread) {
  TempFolder folder;
  set_audio_out(folder.path() / "out.wav");
  Play(Image(8000, 128, Five));
  set_wave_device(true);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::thread device([] {
    // More than the capture gathers before it writes.
    std::vector<int16_t> out(100'000);
    wave_render(out);
  });
  device.join();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  try {
    run_idle();
    FAIL() << "the run went on";
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.cause, StopCause::output);
    EXPECT_THAT(stop.what(), ::testing::HasSubstr("cannot write the audio capture"));
    EXPECT_THAT(stop.what(), ::testing::HasSubstr("out.wav"));
  }
  // Asked once: the run can now close as at power-off.
  EXPECT_NO_THROW(run_idle());
}

TEST_F(Sound, ACaptureThatCannotBeWrittenSaysSoInOneLine) {
  try {
    set_audio_out("/nonexistent-folder/out.wav");
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    EXPECT_THAT(message, ::testing::HasSubstr("/nonexistent-folder/out.wav"));
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

struct BadImage {
  const char* name;
  std::size_t at;  // a byte changed, in an image of one block
  uint8_t value;
  const char* says;
};

const BadImage kBadImages[] = {
    {"NoRiff", 0, 'X', "is no RIFF WAVE sound"},
    {"Pcm", 20, 0x01, "is no mono IMA ADPCM sound"},
    {"Stereo", 22, 0x02, "is no mono IMA ADPCM sound"},
    {"RateZero", 25, 0x00, "sample rate of 0 Hz"},
};

class Refuses : public Sound, public ::testing::WithParamInterface<BadImage> {};

TEST_P(Refuses, AnImageItCannotPlay) {
  std::vector<uint8_t> image = Image(8000, 1, Five);
  image[GetParam().at] = GetParam().value;
  if (GetParam().at == 25) image[24] = 0;
  EXPECT_THAT(fault_of([&] { Play(image); }),
              ::testing::AllOf(::testing::StartsWith("play_mem (0x99): "),
                               ::testing::HasSubstr(GetParam().says)));
}

INSTANTIATE_TEST_SUITE_P(Images, Refuses, ::testing::ValuesIn(kBadImages),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Sound, RefusesToReadPastTheEndOfTheImagesBlock) {
  auto* image = static_cast<uint8_t*>(fw_alloc(100));
  std::memcpy(image, WavHdr, kWavHeaderSize);
  EXPECT_THAT(fault_of([&] { fw_play_mem(17, image, 316, 0xFFFF, 0, 0); }),
              ::testing::HasSubstr("play_mem (0x99)"));
  fw_free(image);
}

TEST_F(Sound, TheSoundDeviceCanDriveItInsteadOfTheClock) {
  Play(Image(8000, 128, SlotPlusOne));
  set_wave_device(true);
  At(kSecond);
  EXPECT_TRUE(heard_.empty()) << "the clock leaves a device-driven player alone";
  std::vector<int16_t> out(600);
  EXPECT_EQ(wave_render(out), 600u);
  EXPECT_EQ(out[504], 1);
  EXPECT_EQ(out[505], 2);
  // Back on the clock, it goes on from where the device left it.
  set_wave_device(false);
  At(kSecond + kSecond / 8);
  EXPECT_EQ(heard_.size(), 600u + 1000);
  EXPECT_EQ(heard_[1009], 2);
  EXPECT_EQ(heard_[1010], 3);
}

}  // namespace
}  // namespace host::fw
