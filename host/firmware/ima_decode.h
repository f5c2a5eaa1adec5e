// A standard IMA ADPCM decoder for mono WAVE blocks (format tag 0x0011):
// the wave player decodes each block with it as the block starts, and tests
// decode the player's blocks with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace host::fw {

constexpr std::size_t kImaBlockBytes = 256;
constexpr std::size_t kImaBlockSamples = 505;

using ImaBlock = std::span<const uint8_t, kImaBlockBytes>;
using ImaSamples = std::array<int16_t, kImaBlockSamples>;

// One block: sample 0 and the step index (byte 2, taken as 0..88) in its
// header, then 504 codes, the low nibble of each byte first. A code moves
// the predictor by (2 x magnitude + 1) x step / 8, as the common WAVE
// decoders compute it (an encoder's shift-and-add estimate may stand a few
// units off), and the predictor is clamped to the full 16-bit range.
ImaSamples ima_decode_block(ImaBlock block);

// Every whole block of `blocks`, one after the other; a partial block at the
// end is ignored.
std::vector<int16_t> ima_decode(std::span<const uint8_t> blocks);

}  // namespace host::fw
