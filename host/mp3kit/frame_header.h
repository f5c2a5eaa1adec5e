// The kit's view of an MPEG audio frame header: which headers it accepts,
// how long their frames are and where their main data starts. libmpg123
// decodes the frames; this is what lets the kit hand it exactly one frame at
// a time and report on it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace host::mp3kit {

// MP3Decode's results: 0 for a decoded frame, one of these otherwise.
constexpr int32_t kErrTooFewBytes = -1;  // the input ends inside the frame
constexpr int32_t kErrReservoir = -2;    // the frame reaches back past the bytes seen so far
constexpr int32_t kErrBadHeader = -3;    // rejected: nothing consumed
constexpr int32_t kErrFrameData = -4;    // the library could not decode the frame's data
constexpr int32_t kErrNullArgument = -5;

constexpr std::size_t kHeaderBytes = 4;
// A free-format frame is searched for its successor this far at most (the
// length of a 640 kbit/s frame at 32 kHz).
constexpr std::size_t kMaxFreeFormatLength = 2881;

struct FrameHeader {
  int version = 0;            // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  int layer = 0;              // 1, 2 or 3
  int bitrate_index = 0;      // 0 is free format
  int sample_rate_index = 0;  // 0..2
  bool padding = false;
  bool crc = false;  // two CRC bytes follow the header
  bool mono = false;

  int sample_rate() const;
  int channels() const { return mono ? 1 : 2; }
  // Output samples per channel: 1152 for MPEG-1, 576 for MPEG-2 and 2.5.
  int samples_per_channel() const { return version == 0 ? 1152 : 576; }
  // Bits per second; 0 for free format.
  int bit_rate() const;
  // Bytes per frame of the given bit rate, without padding.
  int slot_bytes(int bits_per_second) const;
  // The whole frame in bytes; empty for free format, whose header has none.
  std::optional<std::size_t> length() const;
  // Header, CRC and side information, the bytes before the main data.
  std::size_t side_bytes() const;
  // Main data in the first `frame_bytes` bytes of the frame: those after
  // its side information.
  std::size_t main_bytes(std::size_t frame_bytes) const {
    return frame_bytes - std::min(frame_bytes, side_bytes());
  }
  // Same version, layer and sample rate: the fields a stream keeps.
  bool same_stream(const FrameHeader& other) const;
};

// The Layer III header at the start of `bytes`, or nothing when there is no
// sync word, a reserved version, layer, bit rate or sample rate, or a
// layer other than III.
std::optional<FrameHeader> parse_header(std::span<const uint8_t> bytes);

// How far back into earlier frames this frame's main data starts
// (main_data_begin); `frame` holds at least side_bytes() bytes.
int main_data_begin(const FrameHeader& header, std::span<const uint8_t> frame);

// The distance from a free-format frame at the start of `bytes` to the next
// header of the same stream, confirmed by the header after that when the
// bytes reach it; empty when none lies within kMaxFreeFormatLength.
std::optional<std::size_t> find_free_format_length(const FrameHeader& header,
                                                   std::span<const uint8_t> bytes);

}  // namespace host::mp3kit
