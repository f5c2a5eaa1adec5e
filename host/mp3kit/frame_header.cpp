/*
 * Turns the four bytes of a Layer III frame header into a FrameHeader and works out frame sizes
 * from it. parse_header is the gate: it lets through only indexes that the rate tables hold, so
 * sample_rate and bit_rate look up without checks of their own. A frame with bit rate index 0 has
 * no length in its header; find_free_format_length measures it instead, as the distance to the
 * next header of the same stream.
 */
#include "host/mp3kit/frame_header.h"

#include <algorithm>
#include <array>

namespace host::mp3kit {
namespace {

// Layer III bit rates in kbit/s by index; index 15 is reserved.
constexpr std::array<int, 15> kMpeg1Rates = {0,   32,  40,  48,  56,  64,  80, 96,
                                             112, 128, 160, 192, 224, 256, 320};
constexpr std::array<int, 15> kMpeg2Rates = {0,  8,  16, 24,  32,  40,  48, 56,
                                             64, 80, 96, 112, 128, 144, 160};
constexpr std::array<std::array<int, 3>, 3> kSampleRates = {{
    {44100, 48000, 32000},  // MPEG-1
    {22050, 24000, 16000},  // MPEG-2
    {11025, 12000, 8000},   // MPEG-2.5
}};

}  // namespace

int FrameHeader::sample_rate() const {
  return kSampleRates[static_cast<std::size_t>(version)]
                     [static_cast<std::size_t>(sample_rate_index)];
}

int FrameHeader::bit_rate() const {
  const auto& rates = version == 0 ? kMpeg1Rates : kMpeg2Rates;
  return rates[static_cast<std::size_t>(bitrate_index)] * 1000;
}

int FrameHeader::slot_bytes(int bits_per_second) const {
  // 1152 samples of 1/8 byte each per bit/s for MPEG-1, half that otherwise.
  const int64_t per_rate = version == 0 ? 144 : 72;
  // The division drops the fraction: 128000 bit/s at 44100 Hz gives 144 * 128000 / 44100 = 417
  // bytes, and length() makes that 418 for a padded frame.
  return static_cast<int>(per_rate * bits_per_second / sample_rate());
}

std::optional<std::size_t> FrameHeader::length() const {
  if (bitrate_index == 0) return std::nullopt;
  return static_cast<std::size_t>(slot_bytes(bit_rate()) + (padding ? 1 : 0));
}

std::size_t FrameHeader::side_bytes() const {
  const std::size_t side = version == 0 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  return kHeaderBytes + (crc ? 2 : 0) + side;
}

bool FrameHeader::same_stream(const FrameHeader& other) const {
  return version == other.version && layer == other.layer &&
         sample_rate_index == other.sample_rate_index;
}

std::optional<FrameHeader> parse_header(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderBytes) return std::nullopt;
  const uint8_t b1 = bytes[1], b2 = bytes[2], b3 = bytes[3];
  if (bytes[0] != 0xFF || (b1 & 0xE0) != 0xE0) return std::nullopt;
  const int version_bits = (b1 >> 3) & 3;
  const int layer_bits = (b1 >> 1) & 3;
  FrameHeader h;
  h.bitrate_index = b2 >> 4;
  h.sample_rate_index = (b2 >> 2) & 3;
  if (version_bits == 1 || layer_bits == 0 || h.bitrate_index == 15 || h.sample_rate_index == 3) {
    return std::nullopt;
  }
  // Version bits 3, 2 and 0 become 0, 1 and 2, the row order of kSampleRates; 1 was turned away
  // above. Layer bits count down, so 1 is Layer III.
  h.version = version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2;
  h.layer = 4 - layer_bits;
  if (h.layer != 3) return std::nullopt;
  h.padding = (b2 & 2) != 0;
  // The bit is inverted: clear means that a CRC follows.
  h.crc = (b1 & 1) == 0;
  h.mono = (b3 >> 6) == 3;
  return h;
}

int main_data_begin(const FrameHeader& header, std::span<const uint8_t> frame) {
  const std::size_t at = kHeaderBytes + (header.crc ? 2 : 0);
  if (frame.size() < at + 2) return 0;
  // The first byte gives the high eight bits and the next one's top bit the lowest: 0x80, 0x80
  // gives 257.
  if (header.version == 0) return (frame[at] << 1) | (frame[at + 1] >> 7);  // 9 bits
  return frame[at];                                                         // 8 bits
}

std::optional<std::size_t> find_free_format_length(const FrameHeader& header,
                                                   std::span<const uint8_t> bytes) {
  // Callers check that a whole header lies at `at`, since subspan must not start past the end.
  auto follows = [&](std::size_t at) -> std::optional<FrameHeader> {
    auto next = parse_header(bytes.subspan(at));
    if (next && next->bitrate_index == 0 && next->same_stream(header)) return next;
    return std::nullopt;
  };
  const std::size_t padding = header.padding ? 1 : 0;
  const std::size_t last = std::min(bytes.size(), kMaxFreeFormatLength + kHeaderBytes);
  // No frame is shorter than its header and side information, so the search starts behind them.
  for (std::size_t d = header.side_bytes(); d + kHeaderBytes <= last; ++d) {
    auto next = follows(d);
    if (!next) continue;
    // Main data can hold anything, a header pattern too: where the bytes reach
    // the frame after, it must start where the same length puts it.
    const std::size_t then = d + (d - padding) + (next->padding ? 1 : 0);
    // A padded frame with d = 418 has an unpadded length of 417, so an unpadded successor must end
    // at 835. If the bytes stop before that header, d is taken unconfirmed.
    if (then + kHeaderBytes <= bytes.size() && !follows(then)) continue;
    return d;
  }
  return std::nullopt;
}

}  // namespace host::mp3kit
