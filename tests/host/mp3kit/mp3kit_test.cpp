// The decoder kit's four operations: the sync-word rule, the headers it
// takes and rejects, the frame information, how far each decode moves the
// input, the frames of zeros after a failure, and the decoded audio against
// the conformance vectors' reference decodes and mpg123's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "mp3kit/mp3dec.h"
#include "tests/support/file_contents.h"

namespace {

std::string fixture(const std::string& name) {
  return PLINKOR_FIXTURES "/" + name;
}
std::string vector_file(const std::string& name) {
  return PLINKOR_VECTORS "/" + name;
}

// PSNR in dB of `got[i + lag]` against `want[i]` over the whole of `want`;
// 200 for a perfect match.
double psnr(const std::vector<int16_t>& got, const std::vector<int16_t>& want, std::size_t lag) {
  if (got.size() < want.size() + lag) return 0;
  double error = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const double d = double(got[i + lag]) - double(want[i]);
    error += d * d;
  }
  if (error == 0) return 200;
  return 10 * std::log10(32767.0 * 32767.0 * double(want.size()) / error);
}

bool equal_info(const MP3FrameInfo& a, const MP3FrameInfo& b) {
  return a.bit_rate == b.bit_rate && a.channels == b.channels && a.sample_rate == b.sample_rate &&
         a.bits_per_sample == b.bits_per_sample && a.output_samples == b.output_samples &&
         a.layer == b.layer && a.version == b.version;
}

MP3FrameInfo info_of(HMP3Decoder decoder) {
  MP3FrameInfo info{};
  MP3GetLastFrameInfo(decoder, &info);
  return info;
}

constexpr int16_t kUntouched = 0x5A5A;

// --- MP3FindSyncWord -------------------------------------------------------

constexpr int32_t kAll = INT32_MAX;

struct SyncCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int32_t count;  // kAll: all of them
  int32_t want;
  friend void PrintTo(const SyncCase& c, std::ostream* out) { *out << c.name; }
};

class SyncWord : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncWord, FindsTheFirstElevenSetBits) {
  auto bytes = GetParam().bytes;
  const int32_t count =
      GetParam().count == kAll ? static_cast<int32_t>(bytes.size()) : GetParam().count;
  EXPECT_EQ(MP3FindSyncWord(bytes.data(), count), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncWord,
    ::testing::Values(SyncCase{"AtStart", {0xFF, 0xE0}, kAll, 0},
                      SyncCase{"AfterJunk", {0x00, 0xFF, 0x12, 0xFF, 0xFB, 0x90}, kAll, 3},
                      SyncCase{"ThreeBitsAreNotEnough", {0xFF, 0xDF, 0x7F, 0xFF}, kAll, -1},
                      SyncCase{"RunOfOnes", {0x01, 0xFF, 0xFF, 0xFF}, kAll, 1},
                      SyncCase{"LastByteAloneIsNoSyncWord", {0x00, 0x00, 0xFF}, kAll, -1},
                      SyncCase{"CountHidesTheRest", {0x00, 0x00, 0xFF, 0xFB}, 3, -1},
                      SyncCase{"CountBelowTwo", {0xFF, 0xFB}, 1, -1},
                      SyncCase{"NegativeCount", {0xFF, 0xFB}, -5, -1},
                      SyncCase{"Empty", {0x00}, 0, -1}),
    [](const auto& test) { return test.param.name; });

// --- Headers taken and rejected -------------------------------------------

struct HeaderCase {
  const char* name;
  std::vector<uint8_t> bytes;  // a header; the rest of the frame is zeros
  MP3FrameInfo info;           // all zeros: rejected
  friend void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }
};

class Header : public ::testing::TestWithParam<HeaderCase> {};

// A taken header consumes a frame of its length, which holds only zeros and
// so decodes to silence; a rejected one consumes nothing and leaves the
// output and the frame information as they were.
TEST_P(Header, IsTakenOrLeftAlone) {
  std::vector<uint8_t> stream(4000, 0);
  std::copy(GetParam().bytes.begin(), GetParam().bytes.end(), stream.begin());
  HMP3Decoder decoder = xmp3_AllocateBuffers();
  uint8_t* input = stream.data();
  int32_t left = static_cast<int32_t>(stream.size());
  std::vector<int16_t> out(2304, kUntouched);
  const int32_t result = MP3Decode(decoder, &input, &left, out.data(), 0);
  const MP3FrameInfo want = GetParam().info;
  EXPECT_TRUE(equal_info(info_of(decoder), want));
  EXPECT_EQ(input - stream.data(), static_cast<int32_t>(stream.size()) - left);
  if (want.layer == 0) {
    EXPECT_LT(result, 0);
    EXPECT_EQ(input, stream.data());
    EXPECT_EQ(std::count(out.begin(), out.end(), kUntouched), 2304);
  } else {
    // Length: 144 (MPEG-1) or 72 bytes per bit/s over the rate, plus padding.
    const int per = want.version == 0 ? 144 : 72;
    const int padding = (GetParam().bytes[2] >> 1) & 1;
    EXPECT_EQ(input - stream.data(), per * want.bit_rate / want.sample_rate + padding);
    EXPECT_EQ(std::count(out.begin(), out.begin() + want.output_samples, int16_t{0}),
              want.output_samples);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Header,
    ::testing::Values(
        HeaderCase{"Mpeg1Stereo128k", {0xFF, 0xFB, 0x90, 0x44}, {128000, 2, 44100, 16, 2304, 3, 0}},
        HeaderCase{"Mpeg1MonoPadded", {0xFF, 0xFB, 0x92, 0xC4}, {128000, 1, 44100, 16, 1152, 3, 0}},
        HeaderCase{"Mpeg1WithCrc48k", {0xFF, 0xFA, 0xE4, 0x00}, {320000, 2, 48000, 16, 2304, 3, 0}},
        HeaderCase{"Mpeg2Mono24k", {0xFF, 0xF3, 0x84, 0xC4}, {64000, 1, 24000, 16, 576, 3, 1}},
        HeaderCase{"Mpeg25Stereo8k", {0xFF, 0xE3, 0x48, 0x04}, {32000, 2, 8000, 16, 1152, 3, 2}},
        HeaderCase{"Mpeg25Mono11k", {0xFF, 0xE3, 0x10, 0xC4}, {8000, 1, 11025, 16, 576, 3, 2}},
        HeaderCase{"NoSyncWord", {0xFF, 0x1B, 0x90, 0x44}, {}},
        HeaderCase{"ReservedVersion", {0xFF, 0xEB, 0x90, 0x44}, {}},
        HeaderCase{"LayerBitsZero", {0xFF, 0xF9, 0x90, 0x44}, {}},
        HeaderCase{"LayerTwo", {0xFF, 0xFD, 0x90, 0x44}, {}},
        HeaderCase{"LayerOne", {0xFF, 0xFF, 0x90, 0x44}, {}},
        HeaderCase{"BitRateIndex15", {0xFF, 0xFB, 0xF0, 0x44}, {}},
        HeaderCase{"SampleRateIndex3", {0xFF, 0xFB, 0x9C, 0x44}, {}},
        // Free format with no second header to measure the frame by.
        HeaderCase{"FreeFormatWithoutSuccessor", {0xFF, 0xFB, 0x00, 0x44}, {}}),
    [](const auto& test) { return test.param.name; });

TEST(Header, TooFewBytesForAHeaderAreRejected) {
  std::vector<uint8_t> stream = {0xFF, 0xFB, 0x90};
  HMP3Decoder decoder = xmp3_AllocateBuffers();
  uint8_t* input = stream.data();
  int32_t left = 3;
  std::vector<int16_t> out(2304, kUntouched);
  EXPECT_LT(MP3Decode(decoder, &input, &left, out.data(), 0), 0);
  EXPECT_EQ(input, stream.data());
  EXPECT_EQ(left, 3);
}

// A rejected header keeps the information of the last one taken, and a new
// instance forgets it.
TEST(Header, InformationComesFromTheLastHeaderTaken) {
  std::vector<uint8_t> stream(3000, 0);
  const uint8_t taken[] = {0xFF, 0xF3, 0x84, 0xC4};
  const uint8_t layer2[] = {0xFF, 0xFD, 0x90, 0x44};
  std::copy(std::begin(taken), std::end(taken), stream.begin());
  std::copy(std::begin(layer2), std::end(layer2), stream.begin() + 192);  // 72*64000/24000
  HMP3Decoder decoder = xmp3_AllocateBuffers();
  EXPECT_TRUE(equal_info(info_of(decoder), MP3FrameInfo{}));
  uint8_t* input = stream.data();
  int32_t left = static_cast<int32_t>(stream.size());
  std::vector<int16_t> out(2304);
  MP3Decode(decoder, &input, &left, out.data(), 0);
  ASSERT_EQ(input - stream.data(), 192);
  EXPECT_LT(MP3Decode(decoder, &input, &left, out.data(), 0), 0);
  EXPECT_EQ(input - stream.data(), 192);
  const MP3FrameInfo mpeg2{64000, 1, 24000, 16, 576, 3, 1};
  EXPECT_TRUE(equal_info(info_of(decoder), mpeg2));
  EXPECT_TRUE(equal_info(info_of(xmp3_AllocateBuffers()), MP3FrameInfo{}));
}

// --- Failures after the header ---------------------------------------------

// The frames of a clean stream, as the kit walks it.
struct Walk {
  std::vector<int16_t> output;      // every frame's output, one after the other
  std::vector<int32_t> results;     // one per frame
  std::vector<std::size_t> starts;  // where each frame began
  MP3FrameInfo first{};
};

Walk walk(std::vector<uint8_t>& stream, HMP3Decoder decoder) {
  Walk w;
  uint8_t* input = stream.data();
  int32_t left = static_cast<int32_t>(stream.size());
  std::vector<int16_t> frame(2304);
  for (int32_t at; (at = MP3FindSyncWord(input, left)) >= 0;) {
    input += at;
    left -= at;
    uint8_t* start = input;
    const int32_t result = MP3Decode(decoder, &input, &left, frame.data(), 0);
    if (input == start) {  // rejected: step past it
      ++input;
      --left;
      continue;
    }
    const MP3FrameInfo info = info_of(decoder);
    if (w.starts.empty()) w.first = info;
    w.starts.push_back(static_cast<std::size_t>(start - stream.data()));
    w.results.push_back(result);
    w.output.insert(w.output.end(), frame.begin(), frame.begin() + info.output_samples);
  }
  return w;
}

TEST(Failure, TooFewBytesLeaveAFrameOfZerosAndUseThemUp) {
  auto stream = plinkor::test::ReadBytes(fixture("rate-44100-stereo.mp3"));
  ASSERT_GT(stream.size(), 2000u);
  HMP3Decoder decoder = xmp3_AllocateBuffers();
  uint8_t* input = stream.data();
  int32_t left = 300;  // the first frame has 417 bytes
  std::vector<int16_t> out(2304, kUntouched);
  EXPECT_LT(MP3Decode(decoder, &input, &left, out.data(), 0), 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(input - stream.data(), 300);
  EXPECT_EQ(std::count(out.begin(), out.end(), int16_t{0}), 2304);
}

// A frame whose main data begins in frames this instance has not seen is
// silence with a negative result; once the reservoir holds enough, frames
// decode again.
TEST(Failure, ReservoirNotYetFilled) {
  auto stream = plinkor::test::ReadBytes(fixture("rate-44100-stereo.mp3"));
  std::vector<uint8_t> whole = stream;
  const Walk reference = walk(whole, xmp3_AllocateBuffers());
  ASSERT_GT(reference.starts.size(), 40u);
  // A frame in the middle whose main_data_begin (9 bits after the header,
  // no CRC here) reaches back beyond its own first byte.
  const std::size_t k = 30;
  const std::size_t at = reference.starts[k];
  const int back = (stream[at + 4] << 1) | (stream[at + 5] >> 7);
  ASSERT_GT(back, 0);
  std::vector<uint8_t> tail(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
  const Walk cut = walk(tail, xmp3_AllocateBuffers());
  ASSERT_GE(cut.results.size(), 4u);
  EXPECT_LT(cut.results[0], 0);
  EXPECT_TRUE(
      std::all_of(cut.output.begin(), cut.output.begin() + 2304, [](int16_t v) { return v == 0; }));
  EXPECT_EQ(cut.starts[1], reference.starts[k + 1] - at);  // the failed frame was consumed whole
  EXPECT_EQ(cut.results.back(), 0);
}

// --- Streams ---------------------------------------------------------------

struct StreamCase {
  std::string name;
  std::string path;       // a vector (.bit) or a fixture (.mp3)
  std::string reference;  // its reference decode
  bool left_only;         // the reference holds the left channel alone, not both
  int lag_frames;         // frames of the kit's output before the reference starts
  friend void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }
};

class Stream : public ::testing::TestWithParam<StreamCase> {};

// Every decode moves the input pointer and the count together by exactly one
// frame: the next frame's header, or the end of the bytes, follows.
TEST_P(Stream, EachDecodeConsumesExactlyOneFrame) {
  auto stream = plinkor::test::ReadBytes(GetParam().path);
  ASSERT_FALSE(stream.empty());
  HMP3Decoder decoder = xmp3_AllocateBuffers();
  uint8_t* input = stream.data() + MP3FindSyncWord(stream.data(), int32_t(stream.size()));
  int32_t left = static_cast<int32_t>(stream.data() + stream.size() - input);
  std::vector<int16_t> out(2304);
  int frames = 0;
  while (left > 0) {
    uint8_t* start = input;
    MP3Decode(decoder, &input, &left, out.data(), 0);
    ASSERT_GT(input, start) << "frame " << frames;
    ASSERT_EQ(input + left, stream.data() + stream.size());
    if (left > 0) {
      ASSERT_EQ(MP3FindSyncWord(input, left), 0) << "after frame " << frames;
    }
    ++frames;
  }
  EXPECT_GT(frames, 10);
}

// The kit's output, frame by frame, matches the reference decode from the
// frame the reference starts with: no frame held back, none dropped. The kit
// synthesises the left channel alone, so of a two-channel stream the left
// channel is held against the reference's left and the right must be its
// copy.
TEST_P(Stream, MatchesTheReferenceDecode) {
  const auto& param = GetParam();
  auto stream = plinkor::test::ReadBytes(param.path);
  const Walk w = walk(stream, xmp3_AllocateBuffers());
  const auto whole_reference = plinkor::test::ReadPcm16(param.reference);
  ASSERT_FALSE(whole_reference.empty());
  ASSERT_GT(w.first.channels, 0);
  const auto channels = std::size_t(w.first.channels);
  std::vector<int16_t> got;
  std::size_t right_differs = 0;
  for (std::size_t i = 0; i < w.output.size(); i += channels) {
    got.push_back(w.output[i]);
    if (channels == 2) right_differs += w.output[i + 1] != w.output[i];
  }
  EXPECT_EQ(right_differs, 0u);
  std::vector<int16_t> reference;
  const std::size_t reference_step = param.left_only ? 1 : channels;
  for (std::size_t i = 0; i < whole_reference.size(); i += reference_step) {
    reference.push_back(whole_reference[i]);
  }
  const std::size_t frame = std::size_t(w.first.output_samples) / channels;
  const std::size_t lag = std::size_t(param.lag_frames) * frame;
  EXPECT_GE(psnr(got, reference, lag), 96.0);
  EXPECT_LE(got.size(), reference.size() + lag + frame);  // the reference may drop a last frame
}

// Every vector of the folder: each NAME.bit with its reference NAME.pcm.
std::vector<StreamCase> vector_cases() {
  // Starts inside a stream: its first two frames reach back into frames
  // that are not there, and the reference leaves them out.
  const std::map<std::string, int> lag_frames = {{"l3-sin1k0db", 2}};
  std::vector<StreamCase> cases;
  for (const auto& entry : std::filesystem::directory_iterator(PLINKOR_VECTORS)) {
    if (entry.path().extension() != ".bit") continue;
    const std::string stem = entry.path().stem().string();
    std::string name = stem;
    std::ranges::replace_if(
        name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    const auto lag = lag_frames.find(stem);
    cases.push_back({name, entry.path().string(), vector_file(stem + ".pcm"), false,
                     lag == lag_frames.end() ? 0 : lag->second});
  }
  std::ranges::sort(cases, {}, &StreamCase::name);
  return cases;
}

// The folder holds the nine vectors of the two standards, each with its reference.
TEST(Vectors, EveryBitstreamHasItsReference) {
  const auto cases = vector_cases();
  EXPECT_EQ(cases.size(), 9u);
  for (const StreamCase& c : cases) {
    EXPECT_TRUE(std::filesystem::exists(c.reference)) << c.reference;
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, Stream, ::testing::ValuesIn(vector_cases()),
                         [](const auto& test) { return test.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Stream,
    ::testing::Values(
        StreamCase{"stereo_44100", PLINKOR_FIXTURES "/rate-44100-stereo.mp3",
                   PLINKOR_FIXTURES "/rate-44100-stereo.pcm", true, 0},
        StreamCase{"mono_8000", PLINKOR_FIXTURES "/rate-8000-mono.mp3",
                   PLINKOR_FIXTURES "/rate-8000-mono.pcm", true, 0},
        StreamCase{"stereo_11025", PLINKOR_FIXTURES "/rate-11025-stereo.mp3",
                   PLINKOR_FIXTURES "/rate-11025-stereo.pcm", true, 0},
        StreamCase{"vbr", PLINKOR_FIXTURES "/vbr.mp3", PLINKOR_FIXTURES "/vbr.pcm", true, 0},
        StreamCase{"free_format", PLINKOR_FIXTURES "/free.mp3", PLINKOR_FIXTURES "/free.pcm", true,
                   0},
        StreamCase{"crc", PLINKOR_FIXTURES "/crc.mp3", PLINKOR_FIXTURES "/crc.pcm", true, 0}),
    [](const auto& test) { return test.param.name; });

// libmpg123 would wait for the next header before it gives out a frame; the
// kit hands out the one frame it is given even when nothing follows it.
TEST(Stream, AFrameWithNothingAfterItIsDecoded) {
  auto stream = plinkor::test::ReadBytes(vector_file("l3-compl.bit"));
  const auto reference = plinkor::test::ReadPcm16(vector_file("l3-compl.pcm"));
  std::vector<uint8_t> whole = stream;
  const Walk w = walk(whole, xmp3_AllocateBuffers());
  ASSERT_GT(w.starts.size(), 4u);
  HMP3Decoder decoder = xmp3_AllocateBuffers();
  std::vector<int16_t> got;
  std::vector<int16_t> out(1152);
  for (std::size_t k = 0; k < 4; ++k) {
    std::vector<uint8_t> alone(stream.begin() + std::ptrdiff_t(w.starts[k]),
                               stream.begin() + std::ptrdiff_t(w.starts[k + 1]));
    uint8_t* input = alone.data();
    int32_t left = static_cast<int32_t>(alone.size());
    EXPECT_EQ(MP3Decode(decoder, &input, &left, out.data(), 0), 0) << "frame " << k;
    EXPECT_EQ(left, 0);
    got.insert(got.end(), out.begin(), out.end());
  }
  const std::vector<int16_t> want(reference.begin(), reference.begin() + 4 * 1152);
  ASSERT_GT(*std::max_element(want.begin(), want.end()), 1000);
  EXPECT_GE(psnr(got, want, 0), 96.0);
}

// A free-format frame handed over as exactly one frame needs no successor.
TEST(Stream, FreeFormatFrameOfKnownSize) {
  auto stream = plinkor::test::ReadBytes(fixture("free.mp3"));
  std::vector<uint8_t> whole = stream;
  const Walk w = walk(whole, xmp3_AllocateBuffers());
  ASSERT_GT(w.starts.size(), 2u);
  std::vector<uint8_t> alone(stream.begin(), stream.begin() + std::ptrdiff_t(w.starts[1]));
  HMP3Decoder decoder = xmp3_AllocateBuffers();
  uint8_t* input = alone.data();
  int32_t left = static_cast<int32_t>(alone.size());
  std::vector<int16_t> out(2304);
  EXPECT_EQ(MP3Decode(decoder, &input, &left, out.data(), 1), 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(info_of(decoder).sample_rate, 44100);
  // 653 bytes a frame: 653 * 44100 / 144 bits per second.
  EXPECT_EQ(info_of(decoder).bit_rate, 653 * 44100 / 144);
}

TEST(Arguments, NullPointersFailWithoutTouchingAnything) {
  std::vector<uint8_t> stream = {0xFF, 0xFB, 0x90, 0x44};
  uint8_t* input = stream.data();
  uint8_t* none = nullptr;
  int32_t left = 4;
  std::vector<int16_t> out(2304);
  HMP3Decoder decoder = xmp3_AllocateBuffers();
  EXPECT_LT(MP3Decode(nullptr, &input, &left, out.data(), 0), 0);
  EXPECT_LT(MP3Decode(decoder, nullptr, &left, out.data(), 0), 0);
  EXPECT_LT(MP3Decode(decoder, &none, &left, out.data(), 0), 0);
  EXPECT_LT(MP3Decode(decoder, &input, nullptr, out.data(), 0), 0);
  EXPECT_LT(MP3Decode(decoder, &input, &left, nullptr, 0), 0);
  EXPECT_EQ(input, stream.data());
  EXPECT_EQ(left, 4);
  EXPECT_EQ(MP3FindSyncWord(nullptr, 10), -1);
  MP3FrameInfo info{1, 1, 1, 1, 1, 1, 1};
  MP3GetLastFrameInfo(nullptr, &info);
  EXPECT_TRUE(equal_info(info, MP3FrameInfo{}));
}

}  // namespace
