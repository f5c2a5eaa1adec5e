// Layer III frame headers: which the decoder accepts, how long their frames
// are, where their side information ends, and how a free-format frame is
// measured by the header that follows it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace layer3 {

constexpr uint32_t kHeaderBytes = 4;
// A free-format frame is searched for its successor this far at most (the
// length of a 640 kbit/s frame at 32 kHz).
constexpr uint32_t kMaxFreeFormatLength = 2881;

struct Header {
  uint8_t version;            // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  uint8_t bitrate_index;      // 0 is free format
  uint8_t sample_rate_index;  // 0..2
  uint8_t mode;               // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  uint8_t mode_extension;     // joint stereo: bit 1 mid/side, bit 0 intensity
  bool padding;
  bool crc;  // two CRC bytes follow the header

  uint32_t channels() const { return mode == 3 ? 1 : 2; }
  uint32_t granules() const { return version == 0 ? 2 : 1; }
  // Output samples per channel: 1152 for MPEG-1, 576 for MPEG-2 and 2.5.
  uint32_t samples_per_channel() const { return 576 * granules(); }
  // Index of the sample rate in kBandEdges.
  uint32_t rate_slot() const { return uint32_t{version} * 3 + sample_rate_index; }
  uint32_t sample_rate() const;
  // Bits per second; 0 for free format.
  uint32_t bit_rate() const;
  // Bytes of a frame of `bits_per_second`, without padding.
  uint32_t slot_bytes(uint32_t bits_per_second) const;
  // Header, CRC and side information: the bytes before the main data.
  uint32_t side_bytes() const;
  // Same version and sample rate: the fields a stream keeps.
  bool same_stream(const Header& other) const {
    return version == other.version && sample_rate_index == other.sample_rate_index;
  }
};

// Reads the Layer III header in the `count` bytes at `bytes` into `header`;
// false when there is no sync word, a reserved version, layer, bit rate or
// sample rate, or a layer other than III.
bool parse_header(const uint8_t* bytes, uint32_t count, Header& header);

// The distance from a free-format frame at `bytes` to the next header of the
// same stream, confirmed by the header after that when the bytes reach it;
// 0 when none lies within kMaxFreeFormatLength.
uint32_t find_free_format_length(const Header& header, const uint8_t* bytes, uint32_t count);

// n / d by shifts and subtractions: the handset's processor has no divide
// instruction, and the decoder calls no library. Only per frame, never per
// sample.
uint32_t divide(uint32_t n, uint32_t d);

}  // namespace layer3
