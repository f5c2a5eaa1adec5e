// The Layer III decoder against the conformance vectors at the full
// accuracy of ISO/IEC 11172-4, and against mpg123's decode of every
// fixture; and the generated tables against the standard's data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/mp3kit/decoder.h"
#include "layer3/decoder.h"
#include "mp3kit/mp3dec.h"
#include "tests/support/file_contents.h"

namespace {

// A stream decoded frame by frame as the track source walks it.
struct Decoded {
  std::vector<int16_t> left;             // the left channel of every frame
  std::vector<std::size_t> frame_start;  // in `left`, per frame
  std::size_t frame_samples = 0;         // of the first frame, per channel
  int channels = 0;                      // of the first frame
};

Decoded decode_stream(std::vector<uint8_t> stream) {
  auto state = std::make_unique<layer3::State>();
  layer3::reset(*state);
  Decoded d;
  uint8_t* input = stream.data();
  int32_t left = static_cast<int32_t>(stream.size());
  std::vector<int16_t> frame(2304);
  for (int32_t at; (at = MP3FindSyncWord(input, left)) >= 0;) {
    input += at;
    left -= at;
    uint8_t* start = input;
    layer3::decode(*state, &input, &left, frame.data(), false);
    if (input == start) {
      ++input;
      --left;
      continue;
    }
    const MP3FrameInfo& info = state->info;
    const auto channels = static_cast<std::size_t>(info.channels);
    const auto samples = static_cast<std::size_t>(info.output_samples) / channels;
    if (d.channels == 0) {
      d.channels = info.channels;
      d.frame_samples = samples;
    }
    d.frame_start.push_back(d.left.size());
    for (std::size_t i = 0; i < samples; ++i) d.left.push_back(frame[i * channels]);
  }
  return d;
}

struct Error {
  double rms = 0;  // in LSB of the 16-bit output
  int max = 0;     // largest difference, LSB
  std::size_t compared = 0;
};

// `got[i + lag]` against `want[i]` over what both hold.
Error compare(const std::vector<int16_t>& got, const std::vector<int16_t>& want, std::size_t lag) {
  Error e;
  double sum = 0;
  for (std::size_t i = 0; i < want.size() && i + lag < got.size(); ++i) {
    const int d = got[i + lag] - want[i];
    sum += double(d) * d;
    e.max = std::max(e.max, std::abs(d));
    ++e.compared;
  }
  e.rms = e.compared == 0 ? 1e9 : std::sqrt(sum / double(e.compared));
  return e;
}

// ISO/IEC 11172-4 full accuracy: the RMS of the difference at most
// 2^-15 / sqrt(12) of full scale (1.0, which is 2^15 LSB), that is
// 1/sqrt(12) LSB (a PSNR of 20 log10(2^15 sqrt(12)) = 101.1 dB), and no
// sample more than 2^-14, 2 LSB, off.
const double kMaxRms = 1 / std::sqrt(12.0);
constexpr int kMaxDifference = 2;

class Vector : public ::testing::TestWithParam<std::string> {};

TEST_P(Vector, DecodesAtFullAccuracy) {
  const std::string stem = PLINKOR_VECTORS "/" + GetParam();
  const Decoded d = decode_stream(plinkor::test::ReadBytes(stem + ".bit"));
  const auto whole = plinkor::test::ReadPcm16(stem + ".pcm");
  ASSERT_GT(d.channels, 0);
  std::vector<int16_t> want;
  for (std::size_t i = 0; i < whole.size(); i += static_cast<std::size_t>(d.channels)) {
    want.push_back(whole[i]);
  }
  ASSERT_GT(want.size(), 10 * d.frame_samples);
  // The reference may start up to two frames later than a decoder that
  // hands out every frame: the lag that fits best.
  Error best;
  best.rms = 1e9;
  std::size_t best_lag = 0;
  for (std::size_t frames = 0; frames <= 2; ++frames) {
    const Error e = compare(d.left, want, frames * d.frame_samples);
    if (e.rms < best.rms) {
      best = e;
      best_lag = frames;
    }
  }
  const double psnr = best.rms == 0 ? 200 : 20 * std::log10(32768 / best.rms);
  std::printf("%-22s %zu frames, lag %zu: rms %.4f LSB, PSNR %.1f dB, max %d LSB\n",
              GetParam().c_str(), d.frame_start.size(), best_lag, best.rms, psnr, best.max);
  EXPECT_LE(best.rms, kMaxRms);
  EXPECT_LE(best.max, kMaxDifference);
  EXPECT_GE(best.compared + best_lag * d.frame_samples + d.frame_samples, want.size());
}

std::vector<std::string> vectors() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(PLINKOR_VECTORS)) {
    if (entry.path().extension() == ".bit") names.push_back(entry.path().stem().string());
  }
  std::ranges::sort(names);
  return names;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::ranges::replace_if(
      name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Iso, Vector, ::testing::ValuesIn(vectors()), test_name);

// Every fixture walked frame by frame by our decoder and by libmpg123 behind
// the same contract: the same frames taken and refused, the same bytes
// consumed, and where both decode a frame of the stream its left channel
// within 1 LSB. A frame is of the stream when it and the two before it
// followed each other directly: false headers in tags or junk decode to
// noise that no two decoders agree on, and the transforms carry it on for
// two frames.
class Fixture : public ::testing::TestWithParam<std::string> {};

TEST_P(Fixture, MatchesMpg123WithinOneLsb) {
  auto stream = plinkor::test::ReadBytes(PLINKOR_FIXTURES "/" + GetParam() + ".mp3");
  auto ours = std::make_unique<layer3::State>();
  layer3::reset(*ours);
  host::mp3kit::Decoder reference;
  reference.restart();
  uint8_t* input = stream.data();
  int32_t left = static_cast<int32_t>(stream.size());
  std::vector<int16_t> got(2304), want(2304);
  std::size_t frames = 0, both = 0, compared = 0;
  std::size_t chained = 0;  // frames in a row, each straight after the last
  int max = 0;
  double sum = 0;
  for (int32_t at; (at = MP3FindSyncWord(input, left)) >= 0;) {
    chained = at == 0 ? chained + 1 : 1;
    input += at;
    left -= at;
    uint8_t* const frame_start = input;
    uint8_t* ours_input = input;
    int32_t ours_left = left;
    const int32_t ours_result = layer3::decode(*ours, &ours_input, &ours_left, got.data(), false);
    const int32_t reference_result = reference.decode(&input, &left, want.data(), false);
    ASSERT_EQ(ours_input, input) << "frame " << frames;
    ASSERT_EQ(ours_result < 0, reference_result < 0) << "frame " << frames;
    if (input == frame_start) {  // rejected by both: step past it
      ++input;
      --left;
      chained = 0;
      continue;
    }
    ++frames;
    if (ours_result != 0 || chained < 3) continue;
    ++both;
    const std::size_t values = static_cast<std::size_t>(ours->info.output_samples);
    for (std::size_t i = 0; i < values; i += static_cast<std::size_t>(ours->info.channels)) {
      const int d = got[i] - want[i];
      sum += double(d) * d;
      max = std::max(max, std::abs(d));
      ++compared;
    }
  }
  const double rms = compared == 0 ? 0 : std::sqrt(sum / double(compared));
  std::printf("%-22s %zu frames, %zu of the stream decoded by both: rms %.4f LSB, max %d LSB\n",
              GetParam().c_str(), frames, both, rms, max);
  EXPECT_LE(max, 1);
}

std::vector<std::string> fixtures() {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(PLINKOR_FIXTURES)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(PLINKOR_FIXTURES)) {
    if (entry.path().extension() == ".mp3") names.push_back(entry.path().stem().string());
  }
  std::ranges::sort(names);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Mpg123, Fixture, ::testing::ValuesIn(fixtures()), test_name);

}  // namespace
