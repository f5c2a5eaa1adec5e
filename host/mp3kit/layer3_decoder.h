// The kit's own Layer III decoder (layer3/) as decoding ahead drives it. Its
// whole state is one plain struct, so a snapshot is a copy of it, and
// decoding again from one gives exactly what decoding all along gave: no
// frame before the snapshot need be decoded again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "host/mp3kit/decode_ahead.h"
#include "layer3/decoder.h"
#include "layer3/header.h"
#include "mp3kit/mp3dec.h"

namespace host::mp3kit {

class Layer3Decoder {
 public:
  using Snapshot = layer3::State;
  static constexpr int32_t kErrBadHeader = layer3::kErrBadHeader;
  // A copy is some 19 KB, a frame's decoding a few times what copying that
  // takes: one copy every 16 frames costs next to nothing, and coming back
  // decodes 23 frames again at most.
  static constexpr std::size_t kSnapshotEvery = 16;
  static constexpr std::size_t kSettleFrames = 0;
  static constexpr std::size_t kSettleMainBytes = 0;

  void restart() { layer3::reset(state_); }
  const MP3FrameInfo& info() const { return state_.info; }
  int32_t decode(uint8_t** input, int32_t* bytes_left, int16_t* output, bool whole_input) {
    return layer3::decode(state_, input, bytes_left, output, whole_input);
  }

  // The header as layer3::decode reads it, and the length it gives the frame.
  static std::optional<AheadHeader> read_header(std::span<const uint8_t> bytes) {
    layer3::Header header{};
    const auto count = static_cast<uint32_t>(std::min<std::size_t>(bytes.size(), 4));
    if (!layer3::parse_header(bytes.data(), count, header)) return std::nullopt;
    AheadHeader ahead{std::nullopt, header.side_bytes()};
    if (header.bitrate_index != 0) {
      ahead.length = header.slot_bytes(header.bit_rate()) + (header.padding ? 1u : 0u);
    }
    return ahead;
  }
  bool can_snapshot() const { return true; }
  void snapshot(Snapshot& snapshot) const { snapshot = state_; }
  void restore(const Snapshot& snapshot) { state_ = snapshot; }

  // Whether this decoder and one set back to `other` give the same samples
  // for every frame from here on: the same state, but for two parts that
  // never reach a sample. Where the main data stands in its buffer and what
  // lies there before the reservoir's last bytes (a later frame reads only
  // those, from where they stand), and where the synthesis buffer's newest
  // block stands in its rings: each slot's windowing reads the blocks by
  // their age, so the buffer compares block by block from the newest.
  bool stands_as(const Snapshot& other) const;

 private:
  layer3::State state_{};
};

inline bool Layer3Decoder::stands_as(const Snapshot& other) const {
  const layer3::State& a = state_;
  const layer3::State& b = other;
  const auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  if (!same(a.info, b.info) || a.free_length != b.free_length ||
      !same(a.free_header, b.free_header) || a.reservoir != b.reservoir || !same(a.side, b.side) ||
      !same(a.scalefactors, b.scalefactors) || !same(a.spectrum, b.spectrum) ||
      !same(a.overlap, b.overlap)) {
    return false;
  }
  // A later frame reads only the last bytes of the reservoir, wherever they
  // stand in the buffer.
  const uint32_t kept = std::min(a.reservoir, layer3::kReservoirBytes);
  if (std::memcmp(a.main_data + (a.main_end - kept), b.main_data + (b.main_end - kept),
                  kept + layer3::kMainSlack) != 0) {
    return false;
  }
  // The synthesis buffer by age: block p (0 the newest) stands at place
  // (v_start + p) mod 16 of each ring; a block's values of the rows go to
  // the set of rings its place's parity picks, its A_16 to the ring at 480,
  // its A_0 to the ring of its parity at 496 (layer3/polyphase.cpp).
  for (uint32_t p = 0; p < 16; ++p) {
    const uint32_t qa = (a.v_start + p) & 15;
    const uint32_t qb = (b.v_start + p) & 15;
    const auto at = [](uint32_t set, uint32_t row, uint32_t q) {
      return (set * 15 + row) * 16 + q;
    };
    if (a.v[480 + qa] != b.v[480 + qb]) return false;
    if (a.v[496 + (qa & 1) * 8 + (qa >> 1)] != b.v[496 + (qb & 1) * 8 + (qb >> 1)]) return false;
    for (uint32_t row = 0; row < 15; ++row) {
      if (a.v[at(qa & 1, row, qa)] != b.v[at(qb & 1, row, qb)] ||
          a.v[at((qa & 1) ^ 1, row, qa)] != b.v[at((qb & 1) ^ 1, row, qb)]) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace host::mp3kit
