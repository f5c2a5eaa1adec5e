// The block encoder: hand-checked blocks at the predictor's and the step
// index's limits, and a round trip through ffmpeg's IMA ADPCM WAVE decoder,
// which must hear our blocks exactly as the wave player's decoder does.
#include "playback/ima_adpcm.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/firmware/ima_decode.h"
#include "playback/wav_header.h"
#include "shell/state.h"
#include "tests/support/file_contents.h"

namespace {

namespace fs = std::filesystem;

using Block = std::array<uint8_t, kBlockBytes>;
using Samples = std::array<int16_t, kBlockTaken>;

Samples Make(const std::function<int16_t(uint32_t)>& sample) {
  Samples out{};
  for (uint32_t i = 0; i < kBlockTaken; ++i) out[i] = sample(i);
  return out;
}

Block Code(const Samples& samples, int16_t step_in) {
  ima_step = step_in;
  Block block{};
  block.fill(0xA5);
  ImaCodeBlock(samples.data(), block.data());
  return block;
}

int16_t Zero(uint32_t) {
  return 0;
}
int16_t NearTop(uint32_t i) {
  return int16_t(i == 0 ? 30000 : 32767);
}
int16_t NearBottom(uint32_t i) {
  return int16_t(i == 0 ? -30000 : -32768);
}
int16_t FullSquare(uint32_t i) {
  return int16_t(i == 0 ? 0 : (i % 2 ? 32767 : -32767));
}

// A block's header, its first code bytes and the step index it leaves.
struct Case {
  const char* name;
  int16_t step_in;
  int16_t (*sample)(uint32_t index);
  std::array<uint8_t, 4> header;
  std::vector<uint8_t> codes;  // bytes 4, 5, ...
  int16_t step_out;
};

// Worked by hand from the algorithm:
// - clamp high: 30000 + 4095 = 34095 is clamped to 32767, so every later
//   32767 is coded 0 (no sign, magnitude 0) and the index falls to 0;
// - clamp low: -30000 - 4095 is clamped to -32767, never -32768, so the
//   next -32768 is one below the predictor and coded 8 (the sign alone),
//   where a clamp at -32768 would code it 0;
// - silence at index 37: the predictor swings by step / 8 around 0, codes
//   0 and 8, and the index falls by one a sample;
// - full-scale square from index 0: diff 32767 against step 7 codes 7 and
//   the index rises by 8; the next code is 15; the index stops at 88.
const Case kCases[] = {
    {"Silence", 0, Zero, {0, 0, 0, 0}, std::vector<uint8_t>(252, 0), 0},
    {"StepIndexInForceGoesToByteTwo", 37, Zero, {0, 0, 37, 0}, {0x80}, 0},
    {"ClampAtTheTop", 88, NearTop, {0x30, 0x75, 88, 0}, std::vector<uint8_t>(252, 0), 0},
    {"ClampAtMinus32767", 88, NearBottom, {0xD0, 0x8A, 88, 0}, {0x88}, 0},
    {"IndexRisesByEightAndStopsAt88", 0, FullSquare, {0, 0, 0, 0}, {0xF7}, 88},
};

class Encoder : public ::testing::TestWithParam<Case> {};

TEST_P(Encoder, CodesTheBlockWorkedByHand) {
  const Case& c = GetParam();
  const Block block = Code(Make(c.sample), c.step_in);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(block[i], c.header[i]) << "header byte " << i;
  for (std::size_t i = 0; i < c.codes.size(); ++i) {
    ASSERT_EQ(block[4 + i], c.codes[i]) << "byte " << 4 + i;
  }
  EXPECT_EQ(ima_step, c.step_out);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Encoder, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(EncoderBlock, IgnoresTheSample506AndCarriesTheStepIndexOn) {
  std::mt19937 random(7);
  Samples samples = Make([&](uint32_t) { return static_cast<int16_t>(random() % 20000); });
  const Block first = Code(samples, 20);
  const int16_t after = ima_step;
  samples[kBlockSamples] = static_cast<int16_t>(samples[kBlockSamples] ^ 0x7FFF);
  EXPECT_EQ(Code(samples, 20), first);
  EXPECT_EQ(ima_step, after);
  // The next block starts from the index this one left.
  ima_step = after;
  Block next{};
  ImaCodeBlock(samples.data(), next.data());
  EXPECT_EQ(next[2], static_cast<uint8_t>(after));
}

// ---- Against the algorithm written out plainly.

// The published encoder step by step, with this player's clamp at -32767:
// the encoder is tuned for speed, and this is what it must still equal.
Block PlainCode(const int16_t* samples, int16_t& step_index) {
  static const int kIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
  static const int kStep[89] = {
      7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
      25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
      88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
      307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
      1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
      3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
      12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
  Block block{};
  block[0] = static_cast<uint8_t>(samples[0] & 0xFF);
  block[1] = static_cast<uint8_t>((samples[0] >> 8) & 0xFF);
  block[2] = static_cast<uint8_t>(step_index & 0xFF);
  int predictor = samples[0];
  int index = step_index;
  for (uint32_t i = 1; i < kBlockSamples; ++i) {
    int step = kStep[index];
    int diff = samples[i] - predictor;
    int vpdiff = step >> 3;
    int code = 0;
    if (diff < 0) {
      code = 8;
      diff = -diff;
    }
    for (int bit = 4; bit > 0; bit >>= 1) {
      if (diff >= step) {
        code += bit;
        diff -= step;
        vpdiff += step;
      }
      step >>= 1;
    }
    predictor += (code & 8) != 0 ? -vpdiff : vpdiff;
    predictor = std::min(32767, std::max(-32767, predictor));
    index = std::min(88, std::max(0, index + kIndex[code]));
    block[4 + (i - 1) / 2] |= static_cast<uint8_t>((i % 2 != 0 ? code : code << 4));
  }
  step_index = static_cast<int16_t>(index);
  return block;
}

// Signals that drive the step index over its whole range: noise at several
// loudnesses, full-scale jumps, a slow sine, near-silence.
TEST(EncoderBlock, EqualsThePlainAlgorithmOnEverySignalAndStartingIndex) {
  std::mt19937 random(11);
  std::vector<Samples> signals;
  for (int loudness : {3, 300, 8000, 32767}) {
    signals.push_back(Make([&](uint32_t) {
      return static_cast<int16_t>(static_cast<int>(random() % (2u * unsigned(loudness) + 1)) -
                                  loudness);
    }));
  }
  signals.push_back(Make([](uint32_t i) { return int16_t((i / 7) % 2 ? 32767 : -32768); }));
  signals.push_back(Make(
      [](uint32_t i) { return static_cast<int16_t>(std::lround(20000 * std::sin(i * 0.01))); }));
  std::size_t compared = 0;
  for (int16_t start = 0; start <= 88; ++start) {
    int16_t plain_index = start;
    ima_step = start;
    for (const Samples& samples : signals) {  // one after the other, the index carried on
      const Block want = PlainCode(samples.data(), plain_index);
      Block got{};
      ImaCodeBlock(samples.data(), got.data());
      ASSERT_EQ(got, want) << "starting index " << start;
      ASSERT_EQ(ima_step, plain_index) << "starting index " << start;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 89u * signals.size());
}
// ---- Round trip through ffmpeg.

std::vector<int16_t> ReadPcm(const fs::path& path, int channels) {
  const std::string bytes = plinkor::test::ReadAll(path);
  std::vector<int16_t> out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2 * static_cast<std::size_t>(channels)) {
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                       static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  return out;
}

void PutLe32(std::vector<uint8_t>& out, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = uint8_t(value >> (8 * i));
}

// Codes `signal` block after block (506 taken, 505 coded) into a WAVE file
// with true sizes.
std::vector<uint8_t> CodeWave(const std::vector<int16_t>& signal, uint32_t rate) {
  std::vector<uint8_t> file(WavHdr, WavHdr + kWavHeaderSize);
  const std::size_t blocks = signal.size() / kBlockTaken;
  ima_step = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    Block block{};
    ImaCodeBlock(signal.data() + b * kBlockTaken, block.data());
    file.insert(file.end(), block.begin(), block.end());
  }
  const auto data = static_cast<uint32_t>(blocks * kBlockBytes);
  PutLe32(file, kWavRateOffset, rate);
  PutLe32(file, kWavRiffSizeOffset, data + 52);
  PutLe32(file, kWavSampleLengthOffset, static_cast<uint32_t>(blocks * kBlockSamples));
  PutLe32(file, kWavDataSizeOffset, data);
  return file;
}

struct Signal {
  const char* name;
  std::function<std::vector<int16_t>()> make;
};

std::vector<int16_t> Vector(const char* name, int channels) {
  return ReadPcm(fs::path(PLINKOR_VECTORS) / name, channels);
}

// Full-scale noise and square waves drive the predictor into both clamps.
std::vector<int16_t> Harsh() {
  std::mt19937 random(11);
  std::vector<int16_t> out;
  for (int i = 0; i < 100 * 506; ++i) {
    const int phase = (i / 37) % 3;
    out.push_back(phase == 0   ? static_cast<int16_t>(random())
                  : phase == 1 ? int16_t(i % 2 ? 32767 : -32768)
                               : int16_t((i / 5) % 2 ? 32767 : -32768));
  }
  return out;
}

const Signal kSignals[] = {
    {"ClippedSine", [] { return Vector("l3-sin1k0db.pcm", 2); }},
    {"EveryCodingTool", [] { return Vector("l3-compl.pcm", 1); }},
    {"HarshNoiseAndSquares", Harsh},
};

class RoundTrip : public ::testing::TestWithParam<Signal> {};

TEST_P(RoundTrip, FfmpegDecodesOurBlocksAsTheWavePlayerDoes) {
  const std::vector<int16_t> signal = GetParam().make();
  ASSERT_GT(signal.size(), 10 * kBlockTaken);
  const std::vector<uint8_t> file = CodeWave(signal, 44100);
  const fs::path dir = fs::path(::testing::TempDir());
  // The process id keeps two suites that run at once (the sanitizer builds,
  // a second checkout) from writing each other's files.
  const std::string stem =
      "plinkor-ima-" + std::to_string(::getpid()) + "-" + std::string(GetParam().name);
  const fs::path wav = dir / (stem + ".wav");
  const fs::path raw = dir / (stem + ".raw");
  std::ofstream(wav, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const std::string command = "ffmpeg -v error -y -i '" + wav.string() +
                              "' -f s16le -acodec pcm_s16le '" + raw.string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  const std::vector<int16_t> theirs = ReadPcm(raw, 1);
  const std::vector<int16_t> ours = host::fw::ima_decode(std::span(file).subspan(kWavHeaderSize));
  fs::remove(wav);
  fs::remove(raw);

  ASSERT_EQ(ours.size(), signal.size() / kBlockTaken * kBlockSamples);
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ASSERT_EQ(theirs[i], ours[i]) << "sample " << i << " (block " << i / kBlockSamples << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, RoundTrip, ::testing::ValuesIn(kSignals),
                         [](const auto& p) { return std::string(p.param.name); });

// The coded sine follows its source closely: what IMA ADPCM allows.
TEST(RoundTripQuality, TheDecodedSineStaysNearItsSource) {
  const std::vector<int16_t> signal = Vector("l3-si.pcm", 1);
  const std::vector<uint8_t> file = CodeWave(signal, 44100);
  const std::vector<int16_t> decoded =
      host::fw::ima_decode(std::span(file).subspan(kWavHeaderSize));
  double power = 0;
  double noise = 0;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const int16_t source = signal[i / kBlockSamples * kBlockTaken + i % kBlockSamples];
    power += double(source) * source;
    noise += double(decoded[i] - source) * (decoded[i] - source);
  }
  ASSERT_GT(power, 0);
  EXPECT_GT(10 * std::log10(power / std::max(noise, 1.0)), 20.0);
}

}  // namespace
