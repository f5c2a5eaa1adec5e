/*
 * Turns the four bytes of a frame header into table indices and flags, and derives rates, frame
 * lengths and the start of the main data from them. parse_header comes first: it refuses the
 * reserved indices, so the later table lookups do no range checks of their own. A bitrate_index of
 * 0 gives no length, so find_free_format_length tries one distance after another with the same
 * parser.
 */
#include "layer3/header.h"

namespace layer3 {
namespace {

// Layer III bit rates in kbit/s by index; index 15 is reserved.
constexpr uint16_t kMpeg1Rates[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                      112, 128, 160, 192, 224, 256, 320};
constexpr uint16_t kMpeg2Rates[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr uint32_t kSampleRates[3][3] = {
    {44100, 48000, 32000},  // MPEG-1
    {22050, 24000, 16000},  // MPEG-2
    {11025, 12000, 8000},   // MPEG-2.5
};

// The successor must be free format too, but its padding, mode and CRC flag may differ.
bool follows(const Header& header, const uint8_t* bytes, uint32_t count, Header& next) {
  return parse_header(bytes, count, next) && next.bitrate_index == 0 && next.same_stream(header);
}

}  // namespace

// Long division from the top bit down, rounding towards zero: 18432000 / 44100 gives 417. A zero
// divisor gives 0.
uint32_t divide(uint32_t n, uint32_t d) {
  if (d == 0) return 0;
  uint32_t quotient = 0;
  uint32_t remainder = 0;
  for (int bit = 31; bit >= 0; --bit) {
    remainder = (remainder << 1) | ((n >> bit) & 1);
    if (remainder >= d) {
      remainder -= d;
      quotient |= 1u << bit;
    }
  }
  return quotient;
}

uint32_t Header::sample_rate() const {
  return kSampleRates[version][sample_rate_index];
}

uint32_t Header::bit_rate() const {
  return uint32_t{version == 0 ? kMpeg1Rates[bitrate_index] : kMpeg2Rates[bitrate_index]} * 1000;
}

uint32_t Header::slot_bytes(uint32_t bits_per_second) const {
  // 1152 samples of 1/8 byte each per bit/s for MPEG-1, half that otherwise.
  const uint32_t per_rate = version == 0 ? 144 : 72;
  // At most 144 * 640000: well inside 32 bits.
  return divide(per_rate * bits_per_second, sample_rate());
}

uint32_t Header::side_bytes() const {
  const uint32_t side = version == 0 ? (mode == 3 ? 17 : 32) : (mode == 3 ? 9 : 17);
  return kHeaderBytes + (crc ? 2 : 0) + side;
}

bool parse_header(const uint8_t* bytes, uint32_t count, Header& header) {
  if (count < kHeaderBytes) return false;
  const uint32_t b1 = bytes[1], b2 = bytes[2], b3 = bytes[3];
  if (bytes[0] != 0xFF || (b1 & 0xE0) != 0xE0) return false;
  const uint32_t version_bits = (b1 >> 3) & 3;
  const uint32_t layer_bits = (b1 >> 1) & 3;
  const uint32_t bitrate_index = b2 >> 4;
  const uint32_t rate_index = (b2 >> 2) & 3;
  // Every refusal comes before the first write, so a failed parse leaves `header` as it was.
  if (version_bits == 1 || layer_bits != 1 || bitrate_index == 15 || rate_index == 3) return false;
  header.version = static_cast<uint8_t>(version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2);
  header.bitrate_index = static_cast<uint8_t>(bitrate_index);
  header.sample_rate_index = static_cast<uint8_t>(rate_index);
  header.padding = (b2 & 2) != 0;
  // The bit is inverted: 0 means that a CRC is present.
  header.crc = (b1 & 1) == 0;
  header.mode = static_cast<uint8_t>(b3 >> 6);
  header.mode_extension = static_cast<uint8_t>((b3 >> 4) & 3);
  return true;
}

uint32_t find_free_format_length(const Header& header, const uint8_t* bytes, uint32_t count) {
  // A measured distance includes this frame's padding byte, which comes off before the next
  // frame's is added: d = 418 with padding, then an unpadded frame, puts the third header at 418 +
  // 417 = 835.
  const uint32_t padding = header.padding ? 1 : 0;
  const uint32_t last =
      count < kMaxFreeFormatLength + kHeaderBytes ? count : kMaxFreeFormatLength + kHeaderBytes;
  Header next{};
  // No successor can start before the side information ends.
  for (uint32_t d = header.side_bytes(); d + kHeaderBytes <= last; ++d) {
    if (!follows(header, bytes + d, count - d, next)) continue;
    // Main data can hold anything, a header pattern too: where the bytes
    // reach the frame after, it must start where the same length puts it.
    const uint32_t then = d + (d - padding) + (next.padding ? 1 : 0);
    Header after{};
    if (then + kHeaderBytes <= count && !follows(header, bytes + then, count - then, after)) {
      continue;
    }
    return d;
  }
  return 0;
}

}  // namespace layer3
