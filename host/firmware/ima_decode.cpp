// The published IMA ADPCM decoder. Its own tables: it checks the player's
// encoder, so it shares nothing with it.
#include "host/firmware/ima_decode.h"

#include <algorithm>

namespace host::fw {
namespace {

constexpr std::array<int, 16> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8,
                                              -1, -1, -1, -1, 2, 4, 6, 8};

constexpr std::array<int, 89> kSteps = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

constexpr int kMaxIndex = 88;
constexpr std::size_t kCodes = 16;

// For each step index and code, how far the predictor moves: by
// (2 x magnitude + 1) x step / 8, down for a code with the sign bit and up
// without. Worked out when compiling, so that a sample costs a look-up, an
// add and the clamp, with no multiplication and no branch on the code.
using Moves = std::array<std::array<int32_t, kCodes>, kMaxIndex + 1>;

constexpr Moves make_moves() {
  Moves moves{};
  for (std::size_t index = 0; index <= kMaxIndex; ++index) {
    for (std::size_t code = 0; code < kCodes; ++code) {
      const int diff = ((2 * static_cast<int>(code & 7) + 1) * kSteps[index]) >> 3;
      moves[index][code] = (code & 8) != 0 ? -diff : diff;
    }
  }
  return moves;
}

constexpr Moves kMoves = make_moves();

struct Channel {
  int predictor;
  std::size_t index;

  int16_t expand(unsigned code) {
    predictor = std::clamp(predictor + kMoves[index][code], -32768, 32767);
    index = static_cast<std::size_t>(
        std::clamp(static_cast<int>(index) + kIndexAdjust[code], 0, kMaxIndex));
    return static_cast<int16_t>(predictor);
  }
};

}  // namespace

ImaSamples ima_decode_block(ImaBlock block) {
  ImaSamples out{};
  const auto first = static_cast<int16_t>(block[0] | (block[1] << 8));
  Channel channel{first, std::min<std::size_t>(block[2], kMaxIndex)};
  out[0] = first;
  for (std::size_t k = 0; k < (kImaBlockSamples - 1) / 2; ++k) {
    const uint8_t byte = block[4 + k];
    out[1 + 2 * k] = channel.expand(byte & 0x0Fu);
    out[2 + 2 * k] = channel.expand(static_cast<unsigned>(byte >> 4));
  }
  return out;
}

std::vector<int16_t> ima_decode(std::span<const uint8_t> blocks) {
  std::vector<int16_t> out;
  out.reserve(blocks.size() / kImaBlockBytes * kImaBlockSamples);
  for (std::size_t at = 0; at + kImaBlockBytes <= blocks.size(); at += kImaBlockBytes) {
    const ImaSamples samples = ima_decode_block(blocks.subspan(at).first<kImaBlockBytes>());
    out.insert(out.end(), samples.begin(), samples.end());
  }
  return out;
}

}  // namespace host::fw
