// The track source on the host firmware: the stream it hands out against an
// independent decode of every fixture and conformance vector, the timing of
// its refills, what Mp3Init leaves in each state and what FreeMp3 releases,
// and the end of the file.
#include "playback/track_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "firmware/memory.h"
#include "host/app/decode.h"
#include "host/firmware/files.h"
#include "host/firmware/firmware.h"
#include "host/firmware/memory.h"
#include "shell/state.h"
#include "tests/support/file_contents.h"
#include "tests/support/player_state.h"

namespace {

namespace fs = std::filesystem;

// No fixture or vector lasts four minutes; a stream that runs longer never ends.
constexpr std::size_t kLimit = 48000 * 240;
// Samples of output that the synthesis filter carries from frame to frame.
constexpr std::size_t kSynthesisMemory = 512;

// The first of `channels` interleaved 16-bit little-endian channels.
std::vector<int16_t> read_left(const fs::path& path, int channels) {
  const auto bytes = plinkor::test::ReadBytes(path);
  std::vector<int16_t> left;
  const std::size_t step = 2 * static_cast<std::size_t>(channels);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += step) {
    left.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return left;
}

// PSNR in dB of got[i] against want[i - lag] for i in [from, to); 200 when
// they are equal throughout.
double psnr(const std::vector<int16_t>& got, const std::vector<int16_t>& want, std::size_t lag,
            std::size_t from, std::size_t to) {
  double error = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double d = double(got[i]) - double(want[i - lag]);
    error += d * d;
  }
  if (error == 0) return 200;
  return 10 * std::log10(32767.0 * 32767.0 * double(to - from) / error);
}

fs::path scratch() {
  return fs::temp_directory_path() / ("plinkor-track-source-" + std::to_string(getpid()));
}

class TrackSource : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(scratch());
    // A stream that begins only after the first 32 KiB.
    auto late = plinkor::test::ReadBytes(PLINKOR_FIXTURES "/rate-8000-mono.mp3");
    late.insert(late.begin(), 33000, 0);
    std::ofstream(scratch() / "late.mp3", std::ios::binary)
        .write(reinterpret_cast<const char*>(late.data()), std::streamsize(late.size()));
  }
  static void TearDownTestSuite() { fs::remove_all(scratch()); }

  void SetUp() override { Boot(); }

  // A fresh start: the vectors on drive 1, the scratch folder on 2, the
  // fixtures on 4, the player as loaded with its filename block.
  static void Boot() {
    plinkor::test::ResetPlayerState();
    host::fw::Config config;
    config.drives[1] = PLINKOR_VECTORS;
    config.drives[2] = scratch();
    host::app::boot_track_folder(PLINKOR_FIXTURES, {}, config);
  }

  static void open_track(const std::string& path) {
    std::memcpy(filename, path.c_str(), path.size() + 1);
    Mp3Init();
  }

  // Every sample up to the end of the stream. The first call returns
  // Wavebuf[1]: the store's first sample, one of the leading silence, is
  // never handed out.
  static std::vector<int16_t> drain() {
    std::vector<int16_t> out;
    while (PlayMp3 != 0 && out.size() < kLimit) out.push_back(static_cast<int16_t>(GetSound()));
    return out;
  }

  // The track's samples taken one at a time, with the track then opened
  // afresh for another way of taking them.
  static std::vector<int16_t> drained_then_reopened(const std::string& path) {
    open_track(path);
    EXPECT_EQ(PlayMp3, 1);
    std::vector<int16_t> one = drain();
    FreeMp3();
    open_track(path);
    return one;
  }

  // Sizes of the blocks held now, other than `filename`'s.
  static std::vector<std::size_t> held_sizes() {
    std::vector<std::size_t> sizes;
    for (const auto& block : host::fw::held_blocks()) {
      if (block.start != reinterpret_cast<const uint8_t*>(filename)) sizes.push_back(block.size);
    }
    std::sort(sizes.begin(), sizes.end());
    return sizes;
  }
};

// --- The stream against an independent decode ------------------------------

struct StreamCase {
  const char* name;
  const char* track;      // handset path: 1: the vectors, 4: the fixtures
  const char* reference;  // host path of the reference decode
  int channels;           // of the reference
  friend void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }
};

class TrackStream : public TrackSource, public ::testing::WithParamInterface<StreamCase> {};

// After one frame of silence, the stream is the left channel of the
// reference through to its last sample (the reference may lack a last frame
// that the kit decodes). The comparison starts at the second frame the
// reference holds, past what the synthesis filter remembers: the track's
// first frame is decoded by an instance that the probe has used already, and
// that decode echoes into the start of the next frame (into a whole frame
// where the stream's first frames reach back into bytes before it).
TEST_P(TrackStream, IsTheLeftChannelOfTheReference) {
  open_track(GetParam().track);
  ASSERT_EQ(PlayMp3, 1);
  const std::size_t frame = samplesize / static_cast<uint32_t>(channels);
  std::vector<int16_t> stream = drain();
  ASSERT_LT(stream.size(), kLimit) << "the stream never ends";
  stream.insert(stream.begin(), 0);  // Wavebuf[0] of the first store
  const auto reference = read_left(GetParam().reference, GetParam().channels);
  ASSERT_FALSE(reference.empty());

  EXPECT_TRUE(std::all_of(stream.begin(), stream.begin() + std::ptrdiff_t(frame),
                          [](int16_t v) { return v == 0; }));
  double best = 0;
  std::size_t lag = 0;
  for (std::size_t k = 1; k <= 4; ++k) {
    const std::size_t at = k * frame;
    if (stream.size() < reference.size() + at) break;
    const double p =
        psnr(stream, reference, at, at + frame + kSynthesisMemory, reference.size() + at);
    if (p > best) best = p, lag = at;
  }
  EXPECT_GE(best, 96.0) << "at a lag of " << lag / frame << " frames";
  EXPECT_GE(stream.size(), reference.size() + lag);
  EXPECT_LE(stream.size(), reference.size() + lag + frame);
}

// GetSounds hands out what GetSound does, in runs of every length and into
// buffers on either side of a word boundary, and zeros once the stream has
// ended; it counts the samples the stream delivered.
TEST_P(TrackStream, RunsAreTheSamplesOneAtATime) {
  const std::vector<int16_t> one = drained_then_reopened(GetParam().track);
  ASSERT_EQ(PlayMp3, 1);
  static constexpr uint32_t kSizes[] = {506, 1, 7, 8, 3, 1000, 2, 505, 17, 64};
  std::vector<int16_t> runs;
  std::size_t delivered = 0;
  for (std::size_t k = 0; PlayMp3 != 0 && runs.size() < kLimit; ++k) {
    const uint32_t n = kSizes[k % std::size(kSizes)];
    std::vector<int16_t> buffer(n + 1, 0x5A5A);
    int16_t* out = buffer.data() + k % 2;
    delivered += GetSounds(out, n);
    runs.insert(runs.end(), out, out + n);
  }
  // What it says it delivered is what the calls one at a time gave.
  EXPECT_EQ(delivered, one.size());
  ASSERT_GE(runs.size(), one.size());
  EXPECT_TRUE(std::equal(one.begin(), one.end(), runs.begin()));
  EXPECT_TRUE(std::all_of(runs.begin() + std::ptrdiff_t(one.size()), runs.end(),
                          [](int16_t v) { return v == 0; }));
}

// GetRun hands out the same samples as the calls one at a time, runs of a
// block's length and of others: read in place in the store inside a second,
// copied into the scratch across the store's edge and once the stream has
// ended (zeros then).
TEST_P(TrackStream, RunsInPlaceAreTheSamplesOneAtATime) {
  const std::vector<int16_t> one = drained_then_reopened(GetParam().track);
  ASSERT_EQ(PlayMp3, 1);
  static constexpr uint32_t kSizes[] = {506, 506, 1, 3000, 506, 7};
  std::vector<int16_t> runs;
  std::vector<int16_t> scratch(3000);
  std::size_t in_place = 0;
  std::size_t copied = 0;
  for (std::size_t k = 0; PlayMp3 != 0 && runs.size() < kLimit; ++k) {
    const uint32_t n = kSizes[k % std::size(kSizes)];
    std::fill(scratch.begin(), scratch.end(), int16_t{0x5A5A});
    const int16_t* run = GetRun(scratch.data(), n);
    if (run == scratch.data()) {
      ++copied;
    } else {
      ASSERT_GE(run, Wavebuf);
      ASSERT_LE(run + n, Wavebuf + samplerate) << "a run in place leaves the store";
      ++in_place;
    }
    runs.insert(runs.end(), run, run + n);
  }
  // Runs after the end: copied, zeros.
  const int16_t* after = GetRun(scratch.data(), 506);
  EXPECT_EQ(after, scratch.data());
  EXPECT_TRUE(std::all_of(after, after + 506, [](int16_t v) { return v == 0; }));
  EXPECT_GT(in_place, 0u);
  EXPECT_GT(copied, 0u);
  ASSERT_GE(runs.size(), one.size());
  EXPECT_TRUE(std::equal(one.begin(), one.end(), runs.begin()));
  EXPECT_TRUE(std::all_of(runs.begin() + std::ptrdiff_t(one.size()), runs.end(),
                          [](int16_t v) { return v == 0; }));
}

// A conformance vector (drive 1) and a fixture (drive 4) with their references.
#define VECTOR(name, file, channels)                                    \
  StreamCase {                                                          \
    name, "1:\\" file ".bit", PLINKOR_VECTORS "/" file ".pcm", channels \
  }
#define FIXTURE(name, file)                                       \
  StreamCase {                                                    \
    name, "4:\\" file ".mp3", PLINKOR_FIXTURES "/" file ".pcm", 1 \
  }

INSTANTIATE_TEST_SUITE_P(
    Vectors, TrackStream,
    ::testing::Values(VECTOR("compl", "l3-compl", 1), VECTOR("he_32khz", "l3-he_32khz", 1),
                      VECTOR("he_48khz", "l3-he_48khz", 1), VECTOR("si", "l3-si", 1),
                      VECTOR("si_block", "l3-si_block", 1), VECTOR("sin1k0db", "l3-sin1k0db", 2),
                      VECTOR("M2_compl24", "M2L3_compl24", 1),
                      VECTOR("M2_bitrate_16_all", "M2L3_bitrate_16_all", 1),
                      VECTOR("M2_bitrate_22_all", "M2L3_bitrate_22_all", 1)),
    [](const auto& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TrackStream,
    ::testing::Values(
        FIXTURE("mono_8000", "rate-8000-mono"), FIXTURE("stereo_8000", "rate-8000-stereo"),
        FIXTURE("mono_11025", "rate-11025-mono"), FIXTURE("stereo_11025", "rate-11025-stereo"),
        FIXTURE("mono_12000", "rate-12000-mono"), FIXTURE("stereo_12000", "rate-12000-stereo"),
        FIXTURE("mono_16000", "rate-16000-mono"), FIXTURE("stereo_16000", "rate-16000-stereo"),
        FIXTURE("mono_22050", "rate-22050-mono"), FIXTURE("stereo_22050", "rate-22050-stereo"),
        FIXTURE("mono_24000", "rate-24000-mono"), FIXTURE("stereo_24000", "rate-24000-stereo"),
        FIXTURE("mono_32000", "rate-32000-mono"), FIXTURE("stereo_32000", "rate-32000-stereo"),
        FIXTURE("mono_44100", "rate-44100-mono"), FIXTURE("stereo_44100", "rate-44100-stereo"),
        FIXTURE("mono_48000", "rate-48000-mono"), FIXTURE("stereo_48000", "rate-48000-stereo"),
        FIXTURE("vbr", "vbr"), FIXTURE("free_format", "free"), FIXTURE("crc", "crc"),
        FIXTURE("silent_left", "silent-left"), FIXTURE("short", "short"),
        FIXTURE("id3v2_picture", "id3v2-picture"), FIXTURE("id3v2_4_footer", "id3v2.4-footer"),
        FIXTURE("id3v1", "id3v1"), FIXTURE("false_sync", "false-sync"),
        FIXTURE("false_sync_middle", "false-sync-middle"), FIXTURE("junk_middle", "junk-middle"),
        FIXTURE("truncated", "truncated"), FIXTURE("mono_then_stereo", "mono-then-stereo"),
        FIXTURE("stereo_then_mono", "stereo-then-mono"),
        FIXTURE("mpeg1_then_mpeg2", "mpeg1-then-mpeg2"),
        FIXTURE("mpeg2_then_mpeg1", "mpeg2-then-mpeg1")),
    [](const auto& test) { return std::string(test.param.name); });

// --- Refills -----------------------------------------------------------------

// The first call refills and returns Wavebuf[1]; the next refill comes on
// the call after the one that returned Wavebuf[samplerate - 1], and that
// call returns Wavebuf[0]. Between the two the store is only read.
TEST_F(TrackSource, RefillsOnTheCallAfterTheLastSampleOfTheStore) {
  open_track("4:\\rate-8000-mono.mp3");
  ASSERT_EQ(PlayMp3, 1);
  const auto reference = read_left(PLINKOR_FIXTURES "/rate-8000-mono.pcm", 1);
  const int32_t first = GetSound();
  EXPECT_EQ(samplepos, 1u);
  EXPECT_EQ(first, Wavebuf[1]);
  for (uint32_t i = 0; i < samplerate; ++i) Wavebuf[i] = static_cast<int16_t>(-1 - int32_t(i));
  for (uint32_t i = 2; i < samplerate; ++i) ASSERT_EQ(GetSound(), -1 - int32_t(i)) << i;
  const int32_t refilled = GetSound();
  EXPECT_EQ(samplepos, 0u);
  EXPECT_EQ(refilled, Wavebuf[0]);
  // Stream sample 8000, 576 samples of leading silence before the reference.
  EXPECT_EQ(refilled, reference[samplerate - 576]);
  FreeMp3();
}

// --- Opening, the states and the buffers ------------------------------------

struct OpenCase {
  const char* name;
  const char* track;
  int8_t play;
  uint32_t rate;
  int8_t channels;
  uint32_t samplesize;
  std::size_t open_files;           // after Mp3Init
  std::vector<std::size_t> blocks;  // held after Mp3Init, sorted
  friend void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }
};

class TrackOpening : public TrackSource, public ::testing::WithParamInterface<OpenCase> {};

// framebuf has room for the largest frame (1152 samples of two channels),
// whatever the track's shape; Wavebuf one second; the probe's buffer is gone.
TEST_P(TrackOpening, LeavesTheStateAndBuffersOfItsOutcome) {
  const auto& c = GetParam();
  open_track(c.track);
  EXPECT_EQ(PlayMp3, c.play);
  if (c.play == 1) {
    EXPECT_EQ(samplerate, c.rate);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(samplesize, c.samplesize);
  } else {
    EXPECT_EQ(framebuf, nullptr);
    EXPECT_EQ(Wavebuf, nullptr);
    EXPECT_EQ(GetSound(), 0);
  }
  EXPECT_EQ(host::fw::open_file_count(), c.open_files);
  EXPECT_EQ(held_sizes(), c.blocks);
  FreeMp3();
  EXPECT_EQ(host::fw::open_file_count(), 0u);
  EXPECT_TRUE(held_sizes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackOpening,
    ::testing::Values(
        OpenCase{"Mono8000", "4:\\rate-8000-mono.mp3", 1, 8000, 1, 576, 1, {4608, 16000, 32768}},
        OpenCase{
            "Stereo44100", "4:\\rate-44100-stereo.mp3", 1, 44100, 2, 2304, 1, {4608, 32768, 88200}},
        OpenCase{
            "Stereo22050", "4:\\rate-22050-stereo.mp3", 1, 22050, 2, 1152, 1, {4608, 32768, 44100}},
        // The picture's sync words and the junk's false headers do not
        // decide the format.
        OpenCase{
            "CoverPicture", "4:\\id3v2-picture.mp3", 1, 44100, 2, 2304, 1, {4608, 32768, 88200}},
        OpenCase{
            "FalseSyncWords", "4:\\false-sync.mp3", 1, 44100, 2, 2304, 1, {4608, 32768, 88200}},
        OpenCase{"Empty", "4:\\empty.mp3", 0, 0, 0, 0, 1, {32768}},
        OpenCase{"Zeros", "4:\\zeros.mp3", 0, 0, 0, 0, 1, {32768}},
        OpenCase{"RandomBytes", "4:\\random.mp3", 0, 0, 0, 0, 1, {32768}},
        OpenCase{"LayerTwo", "4:\\layer2.mp3", 0, 0, 0, 0, 1, {32768}},
        OpenCase{"NoSyncInTheFirst32KiB", "2:\\late.mp3", 0, 0, 0, 0, 1, {32768}},
        OpenCase{"Unopenable", "4:\\no-such-file.mp3", 0, 0, 0, 0, 0, {32768}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TrackSource, FailedOpenLeavesTheHandleForFreeMp3) {
  open_track("4:\\no-such-file.mp3");
  EXPECT_EQ(mp3handle, -1);
  EXPECT_EQ(PlayMp3, 0);
  FreeMp3();
  EXPECT_TRUE(held_sizes().empty());
}

// --- The end of the file and the end of the stream --------------------------

TEST_F(TrackSource, ReadMp3FileDoesNothingOnceTheFileHasEnded) {
  open_track("4:\\rate-8000-mono.mp3");  // smaller than the input buffer
  ASSERT_EQ(PlayMp3, 1);
  const int32_t size = bytesLeft;
  EXPECT_EQ(size, int32_t(fs::file_size(PLINKOR_FIXTURES "/rate-8000-mono.mp3")));
  ReadMp3File();  // reads nothing: the end
  EXPECT_EQ(endoffile, 1);
  EXPECT_EQ(bytesLeft, size);
  MP3Bufpos = MP3Buf + 100;
  bytesLeft = size - 100;
  ReadMp3File();
  EXPECT_EQ(MP3Bufpos, MP3Buf + 100);
  EXPECT_EQ(bytesLeft, size - 100);
  FreeMp3();
}

// Bytes without a sync word between two frames, of every length up to more
// than the input buffer: wherever the next frame then lands in the buffer,
// it is decoded whole and the stream goes on as if the bytes were not there.
TEST_F(TrackSource, JunkOfAnyLengthBetweenFramesIsSkipped) {
  const auto clean = plinkor::test::ReadBytes(PLINKOR_FIXTURES "/rate-8000-mono.mp3");
  const auto reference = read_left(PLINKOR_FIXTURES "/rate-8000-mono.pcm", 1);
  const std::size_t cut = 10 * 288;  // 32 kbit/s at 8 kHz: 288-byte frames
  ASSERT_EQ(clean[cut], 0xFF);
  for (std::size_t junk = 100; junk < 40000; junk += 250) {
    std::vector<uint8_t> file(clean.begin(), clean.begin() + std::ptrdiff_t(cut));
    for (std::size_t i = 0; i < junk; ++i) file.push_back(static_cast<uint8_t>(i * 37 % 255));
    file.insert(file.end(), clean.begin() + std::ptrdiff_t(cut), clean.end());
    std::ofstream(scratch() / "junk.mp3", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    Boot();
    open_track("2:\\junk.mp3");
    auto stream = drain();
    FreeMp3();
    stream.insert(stream.begin(), 0);
    ASSERT_EQ(stream.size(), reference.size() + 576) << junk << " bytes";
    ASSERT_GE(psnr(stream, reference, 576, 2 * 576 + kSynthesisMemory, stream.size()), 96.0)
        << junk << " bytes";
  }
}

// A read that fails returns 0 like the end of the file: the track plays
// what the buffer holds and ends.
TEST_F(TrackSource, AFailedReadEndsTheTrackWithWhatTheBufferHolds) {
  open_track("4:\\rate-44100-stereo.mp3");  // 44 KB: a second read is due
  ASSERT_EQ(PlayMp3, 1);
  host::fw::fail_next(host::fw::Operation::read, "rate-44100-stereo");
  const auto stream = drain();
  const auto reference = read_left(PLINKOR_FIXTURES "/rate-44100-stereo.pcm", 1);
  EXPECT_EQ(PlayMp3, 0);
  EXPECT_EQ(endoffile, 1);
  EXPECT_GT(stream.size(), 44100u / 2);
  EXPECT_LT(stream.size(), reference.size());
  FreeMp3();
}

// PlayMp3 drops with the last sample; from then on every call is silence.
TEST_F(TrackSource, EndsWithTheLastSampleAndStaysSilent) {
  open_track("4:\\short.mp3");
  ASSERT_EQ(PlayMp3, 1);
  const auto stream = drain();
  const auto reference = read_left(PLINKOR_FIXTURES "/short.pcm", 1);
  // A track shorter than a second: every sample, after the leading frame.
  EXPECT_EQ(stream.size() + 1, reference.size() + 1152);
  EXPECT_EQ(stream.back(), reference.back());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetSound(), 0);
  EXPECT_EQ(PlayMp3, 0);
  FreeMp3();
}

}  // namespace
