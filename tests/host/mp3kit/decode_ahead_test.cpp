// Decoding ahead changes nothing a caller sees: for each way of walking a
// stream (in order, the player's probe of the first frame, jumps back and
// forward after frames were decoded ahead, a frame cut short, bytes changed
// under the decoder, the player's refilled input buffer), an instance that
// decodes ahead gives every call the result, the bytes consumed, the output
// and the frame information of one that decodes on the caller's thread. Both
// decoders it drives are walked: the kit's own, which comes back to a copy of
// its state, and libmpg123, which comes back from a fresh start.
#include "host/mp3kit/decode_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/mp3kit/decoder.h"
#include "host/mp3kit/layer3_decoder.h"
#include "tests/support/file_contents.h"

namespace {

using host::mp3kit::DecodeAhead;
using Ours = DecodeAhead<host::mp3kit::Layer3Decoder>;
using Reference = DecodeAhead<host::mp3kit::Decoder>;

// What one call gave.
struct Call {
  std::ptrdiff_t at;  // where the caller's frame began in the stream
  std::ptrdiff_t consumed;
  int32_t result;
  MP3FrameInfo info;
  std::vector<int16_t> output;  // the whole output buffer, untouched values included

  bool operator==(const Call& other) const {
    return at == other.at && consumed == other.consumed && result == other.result &&
           std::memcmp(&info, &other.info, sizeof info) == 0 && output == other.output;
  }
};

constexpr int16_t kUntouched = 0x5A5A;
constexpr std::size_t kInput = 32768;  // the player's input buffer
constexpr std::size_t kLowWater = 3880;

struct Pattern {
  const char* name;
  std::map<int, int> jumps;  // after this many frames, go on at frame number ...
  int cut_at = -1;           // the frame shown with only half its bytes
  int change_at = -1;        // after this many frames, the next frame's bytes change
  bool player_buffer = false;
  friend void PrintTo(const Pattern& p, std::ostream* out) { *out << p.name; }
};

// The bytes a caller shows the decoder: the rest of the stream, or (as the
// player does) a 32 KiB buffer refilled by moving what is left of it to its
// front when fewer than 3,880 bytes are left.
class Input {
 public:
  Input(std::vector<uint8_t> stream, bool buffered)
      : stream_(std::move(stream)), buffered_(buffered), buffer_(kInput) {}

  uint8_t* data() { return buffered_ ? buffer_.data() + pos_ : stream_.data() + at_; }
  std::size_t left() const { return buffered_ ? left_ : stream_.size() - at_; }
  std::size_t at() const { return at_; }
  bool more() const { return at_ + left() < stream_.size(); }

  void advance(std::size_t bytes) {
    at_ += bytes;
    pos_ += bytes;
    left_ -= std::min(left_, bytes);
    if (buffered_ && left_ < kLowWater) refill();
  }
  void seek(std::size_t at) {
    at_ = at;
    pos_ = 0;
    left_ = 0;
    if (buffered_) refill();
  }
  // Changes the bytes from `from` to `to` in the stream, and in the buffer
  // where it holds them already.
  void flip(std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; ++at) {
      stream_[at] ^= 0xFF;
      if (buffered_ && at >= at_ && at < at_ + left_) buffer_[pos_ + (at - at_)] ^= 0xFF;
    }
  }

 private:
  void refill() {
    std::memmove(buffer_.data(), buffer_.data() + pos_, left_);
    pos_ = 0;
    const std::size_t more = std::min(kInput - left_, stream_.size() - (at_ + left_));
    std::copy_n(stream_.begin() + std::ptrdiff_t(at_ + left_), more,
                buffer_.begin() + std::ptrdiff_t(left_));
    left_ += more;
  }

  std::vector<uint8_t> stream_;
  bool buffered_;
  std::vector<uint8_t> buffer_;
  std::size_t at_ = 0;    // stream offset of data()
  std::size_t pos_ = 0;   // buffered: index of data() in the buffer
  std::size_t left_ = 0;  // buffered: bytes from data() on
};

// Walks `stream` as the player does: the next sync word, a decode there, a
// byte stepped past a rejected header; the pattern moves the walk. `starts`
// are where the frames of a plain walk begin.
template <class Decoder>
std::vector<Call> walk(Decoder& decoder, const std::vector<uint8_t>& stream, const Pattern& pattern,
                       const std::vector<std::ptrdiff_t>& starts) {
  decoder.restart();
  Input input(stream, pattern.player_buffer);
  input.seek(0);
  std::vector<Call> calls;
  int frames = 0;
  for (;;) {
    const int32_t sync = MP3FindSyncWord(input.data(), int32_t(input.left()));
    if (sync < 0) {
      // Read on through a stretch without a sync word, keeping its last byte.
      if (!input.more() || input.left() == 0) break;
      input.advance(input.left() - 1);
      continue;
    }
    input.advance(std::size_t(sync));
    auto bytes = int32_t(input.left());
    if (frames == pattern.cut_at) {
      bytes = int32_t(starts.at(std::size_t(frames) + 1) - starts.at(std::size_t(frames))) / 2;
    }
    uint8_t* const view = input.data();
    uint8_t* moved = view;
    Call call{std::ptrdiff_t(input.at()), 0, 0, {}, std::vector<int16_t>(2304, kUntouched)};
    call.result = decoder.decode(&moved, &bytes, call.output.data(), false);
    call.consumed = moved - view;
    call.info = decoder.info();
    calls.push_back(call);
    if (call.consumed == 0) {
      input.advance(1);
      continue;
    }
    input.advance(std::size_t(call.consumed));
    ++frames;
    if (frames == pattern.change_at) {
      // All of the next frame but its header.
      const auto next = std::size_t(frames);
      input.flip(std::size_t(starts.at(next)) + 4, std::size_t(starts.at(next + 1)));
    }
    if (const auto jump = pattern.jumps.find(frames); jump != pattern.jumps.end()) {
      input.seek(std::size_t(starts.at(std::size_t(jump->second))));
    }
  }
  return calls;
}

const Pattern kPatterns[] = {
    {"InOrder", {}},
    {"PlayerBuffer", {}, -1, -1, true},
    // The player decodes the first frame to learn the format, then again.
    {"FirstFrameTwice", {{1, 0}}},
    {"FirstFrameTwiceInItsBuffer", {{1, 0}}, -1, -1, true},
    // Back while the frames kept reach the start, and when they do not.
    {"BackEarly", {{10, 4}}},
    // To the third frame: the last of a free-format start, whose successor
    // does not measure it.
    {"BackToTheThird", {{10, 2}}},
    {"BackLate", {{60, 21}}},
    {"Forward", {{30, 36}}},
    {"CutShort", {}, 40},
    {"BytesChanged", {}, -1, 30},
    {"BytesChangedInItsBuffer", {}, -1, 30, true},
};

struct Stream {
  const char* name;
  std::string path;
  // Only the first `head_frames` frames of `path`, then all of `then`.
  int head_frames = -1;
  std::string then = {};
  bool helped = false;
  friend void PrintTo(const Stream& s, std::ostream* out) { *out << s.name; }
};

enum class Kit { kOurs, kReference };

struct KitCase {
  const char* name;
  Kit kit;
  friend void PrintTo(const KitCase& k, std::ostream* out) { *out << k.name; }
};

// Where the frames a plain walk takes begin.
template <class Decoder>
std::vector<std::ptrdiff_t> frame_starts(Decoder& decoder, const std::vector<uint8_t>& stream) {
  std::vector<std::ptrdiff_t> starts;
  for (const Call& call : walk(decoder, stream, kPatterns[0], {})) {
    if (call.consumed > 0) starts.push_back(call.at);
  }
  return starts;
}

template <class Decoder>
void expect_same_calls(const Stream& source, const Pattern& pattern) {
  std::vector<uint8_t> stream = plinkor::test::ReadBytes(source.path);
  auto here = std::make_unique<Decoder>();
  here->set_decode_ahead(false);
  auto ahead = std::make_unique<Decoder>();
  ahead->set_helpers(2);
  if (source.head_frames >= 0) {
    const auto starts = frame_starts(*here, stream);
    ASSERT_GT(starts.size(), std::size_t(source.head_frames)) << source.path;
    stream.resize(std::size_t(starts[std::size_t(source.head_frames)]));
    const std::vector<uint8_t> then = plinkor::test::ReadBytes(source.then);
    stream.insert(stream.end(), then.begin(), then.end());
  }
  ASSERT_GT(stream.size(), 10000u) << source.path;

  const std::vector<std::ptrdiff_t> starts = frame_starts(*here, stream);
  ASSERT_GT(starts.size(), 70u);

  const std::vector<Call> want = walk(*here, stream, pattern, starts);
  const std::vector<Call> got = walk(*ahead, stream, pattern, starts);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    ASSERT_TRUE(got[k] == want[k]) << "call " << k << " at byte " << want[k].at;
  }
  EXPECT_EQ(here->handed_ahead(), 0u);
  // Free format is never decoded ahead; every other stream mostly is.
  if (std::string(source.name) != "free_format") {
    EXPECT_GT(ahead->handed_ahead(), starts.size() / 2);
  }
  EXPECT_EQ(here->stretches_taken(), 0u);
  // Helpers started afresh six frames early stand where the worker stands
  // at 128 kbit/s and in the sine vector: walked in order, the worker takes
  // stretches over from them.
  if (source.helped && std::string(pattern.name) == "InOrder" && std::is_same_v<Decoder, Ours>) {
    EXPECT_GT(ahead->stretches_taken(), 0u);
  }
}

class Ahead : public ::testing::TestWithParam<std::tuple<KitCase, Stream, Pattern>> {};

TEST_P(Ahead, AnswersAsDecodingOnTheCallersThread) {
  const auto& [kit, source, pattern] = GetParam();
  if (kit.kit == Kit::kOurs) {
    expect_same_calls<Ours>(source, pattern);
  } else {
    expect_same_calls<Reference>(source, pattern);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Walks, Ahead,
    ::testing::Combine(
        ::testing::Values(KitCase{"ours", Kit::kOurs}, KitCase{"libmpg123", Kit::kReference}),
        // The 16 kHz vector has frames of every bit rate down to 36 bytes: a
        // bit reservoir there reaches back over many frames. Three
        // free-format frames before a stream of fixed length: coming back
        // decodes again the first, measured by the headers after it.
        ::testing::Values(
            Stream{"stereo_44100", PLINKOR_FIXTURES "/rate-44100-stereo.mp3", -1, {}, true},
            Stream{"vbr", PLINKOR_FIXTURES "/vbr.mp3"},
            Stream{"junk_middle", PLINKOR_FIXTURES "/junk-middle.mp3"},
            Stream{"mpeg1_then_mpeg2", PLINKOR_FIXTURES "/mpeg1-then-mpeg2.mp3"},
            Stream{"free_format", PLINKOR_FIXTURES "/free.mp3"},
            Stream{"free_then_fixed", PLINKOR_FIXTURES "/free.mp3", 3,
                   PLINKOR_FIXTURES "/rate-44100-stereo.mp3"},
            Stream{"bit_rates_16k", PLINKOR_VECTORS "/M2L3_bitrate_16_all.bit"},
            Stream{"sin1k", PLINKOR_VECTORS "/l3-sin1k0db.bit", -1, {}, true}),
        ::testing::ValuesIn(kPatterns)),
    [](const auto& test) {
      return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param).name + "_" +
             std::get<2>(test.param).name;
    });

}  // namespace
