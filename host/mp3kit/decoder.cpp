// The decoder instance: libmpg123 fed one frame at a time. libmpg123's
// read-ahead (which would hold a frame back until it saw the next header),
// its resync, gapless trimming and resampling are all off; its output is
// forced to 16-bit signed at the stream's own rate.
//
// The player keeps only the left channel, so libmpg123 synthesises the left
// channel alone (MPG123_MONO_LEFT: the right channel's subband synthesis, a
// third of the decoding, is never done). A two-channel frame is still handed
// out as two interleaved channels, left first, with the right a copy of the
// left.
#include "host/mp3kit/decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace host::mp3kit {
namespace {

constexpr long kFlags = MPG123_QUIET | MPG123_NO_RESYNC | MPG123_NO_READAHEAD |
                        MPG123_IGNORE_INFOFRAME | MPG123_IGNORE_STREAMLENGTH | MPG123_SKIP_ID3V2 |
                        MPG123_NO_PEEK_END | MPG123_MONO_LEFT;
constexpr std::array<long, 9> kRates = {8000,  11025, 12000, 16000, 22050,
                                        24000, 32000, 44100, 48000};
// main_data_begin has 9 bits at most; more reservoir than that is never needed.
constexpr std::size_t kReservoirCap = 511;
// Samples of one channel in a subband slot: the synthesis makes 32 at a time.
constexpr std::size_t kSlotSamples = 32;

int32_t silence(int32_t result, int16_t* output, std::size_t values) {
  std::fill_n(output, values, int16_t{0});
  return result;
}

}  // namespace

std::optional<AheadHeader> Decoder::read_header(std::span<const uint8_t> bytes) {
  const auto header = parse_header(bytes);
  if (!header) return std::nullopt;
  return AheadHeader{header->length(), header->side_bytes()};
}

void Decoder::restart() {
  info_ = {};
  free_length_.reset();
  open_feed(-1);
}

int32_t Decoder::decode(uint8_t** input, int32_t* bytes_left, int16_t* output, bool whole_input,
                        Output layout) {
  const std::size_t available = *bytes_left > 0 ? static_cast<std::size_t>(*bytes_left) : 0;
  const std::span<const uint8_t> in(*input, available);
  const auto header = parse_header(in);
  if (!header) return kErrBadHeader;
  const auto length = frame_length(*header, in, whole_input);
  if (!length) return kErrBadHeader;

  accept(*header, *length);
  const auto samples = static_cast<std::size_t>(info_.output_samples / info_.channels);
  const bool spread = info_.channels == 2 && layout == Output::kInterleaved;
  const std::size_t values = spread ? 2 * samples : samples;
  const auto frame = in.first(std::min(*length, available));
  *input += frame.size();
  *bytes_left -= static_cast<int32_t>(frame.size());
  if (frame.size() < *length) {
    reservoir_ = 0;
    return silence(kErrTooFewBytes, output, values);
  }

  if (header->bitrate_index == 0) ensure_free_format(*length - (header->padding ? 1 : 0));
  // libmpg123 decodes a frame whose main data lies before the bytes it has
  // seen as silence and calls it a success; the kit reports it.
  const bool reservoir_short =
      static_cast<std::size_t>(main_data_begin(*header, frame)) > reservoir_;
  reservoir_ = std::min(reservoir_ + header->main_bytes(frame.size()), kReservoirCap);

  const int32_t result = run_library(frame, output, samples, spread);
  if (result != 0) return silence(result, output, values);
  if (reservoir_short) return silence(kErrReservoir, output, values);
  return 0;
}

std::optional<std::size_t> Decoder::frame_length(const FrameHeader& header,
                                                 std::span<const uint8_t> in, bool whole_input) {
  if (auto fixed = header.length()) return fixed;
  if (whole_input) {
    if (in.size() < header.side_bytes()) return std::nullopt;
    return in.size();
  }
  const std::size_t padding = header.padding ? 1 : 0;
  if (free_length_ && free_header_.same_stream(header)) return *free_length_ + padding;
  auto found = find_free_format_length(header, in);
  if (!found) return std::nullopt;
  free_length_ = *found - padding;
  free_header_ = header;
  return found;
}

void Decoder::accept(const FrameHeader& header, std::size_t length) {
  const int slots = static_cast<int>(length) - (header.padding ? 1 : 0);
  int bit_rate = header.bit_rate();
  if (bit_rate == 0) {
    bit_rate =
        static_cast<int>(int64_t{slots} * header.sample_rate() / (header.version == 0 ? 144 : 72));
  }
  info_.bit_rate = bit_rate;
  info_.channels = header.channels();
  info_.sample_rate = header.sample_rate();
  info_.bits_per_sample = 16;
  info_.output_samples = header.samples_per_channel() * header.channels();
  info_.layer = header.layer;
  info_.version = header.version;
}

// libmpg123 reads free format without read-ahead only when it is told the
// frame size (body bytes without padding) before the stream opens.
void Decoder::ensure_free_format(std::size_t slots) {
  const long body = static_cast<long>(slots - kHeaderBytes);
  if (body != free_body_) open_feed(body);
}

// Decodes the frame's left channel into `output`, `samples` of it, spread
// over both channels of a two-channel frame when `spread` says so.
int32_t Decoder::run_library(std::span<const uint8_t> frame, int16_t* output, std::size_t samples,
                             bool spread) {
  mpg123_handle* handle = handle_.get();
  if (handle == nullptr || mpg123_feed(handle, frame.data(), frame.size()) != MPG123_OK) {
    open_feed(free_body_);
    return kErrFrameData;
  }
  off_t number = 0;
  unsigned char* audio = nullptr;
  std::size_t bytes = 0;
  int result = MPG123_NEW_FORMAT;
  for (int tries = 0; tries < 3 && result == MPG123_NEW_FORMAT; ++tries) {
    result = mpg123_decode_frame(handle, &number, &audio, &bytes);
  }
  if (result != MPG123_OK || bytes != samples * sizeof(int16_t)) {
    // Whatever the library holds now would shift every later frame: start
    // it afresh so the next frame is read from its own header again.
    open_feed(free_body_);
    return kErrFrameData;
  }
  slots_ += samples / kSlotSamples;
  if (!spread) {
    std::memcpy(output, audio, bytes);
    return 0;
  }
  const auto* left = reinterpret_cast<const int16_t*>(audio);
  for (std::size_t i = 0; i < samples; ++i) {
    output[2 * i] = left[i];
    output[2 * i + 1] = left[i];
  }
  return 0;
}

void Decoder::open_feed(long free_body) {
  reservoir_ = 0;
  slots_ = 0;
  free_body_ = free_body;
  if (!handle_) {
    int error = MPG123_OK;
    handle_.reset(mpg123_new(nullptr, &error));
    if (!handle_) return;
  }
  mpg123_handle* handle = handle_.get();
  mpg123_param(handle, MPG123_FLAGS, kFlags, 0.0);
  mpg123_param(handle, MPG123_FREEFORMAT_SIZE, free_body, 0.0);
  mpg123_format_none(handle);
  for (long rate : kRates) {
    mpg123_format(handle, rate, MPG123_MONO, MPG123_ENC_SIGNED_16);
  }
  mpg123_open_feed(handle);
}

}  // namespace host::mp3kit
