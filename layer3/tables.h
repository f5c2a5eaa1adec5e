// The Layer III decoder's constant tables (tables.cpp, written by
// scripts/gen-layer3-tables from the standard's tables and formulas).
#pragma once

#include <cstdint>

namespace layer3 {

// A big-values Huffman table: its lookup levels start at kHuffmanLevels +
// offset, the first level indexed by the next kHuffmanFirstBits bits, each
// level below by kHuffmanNextBits. An entry whose bits 0..3 are not zero is
// a codeword ending in this level: bits 0..3 its length from the level's
// start, bits 8..11 x, bits 4..7 y. Otherwise bits 4..15 are the offset of
// the next level from the table's start.
constexpr uint32_t kHuffmanFirstBits = 6;
constexpr uint32_t kHuffmanNextBits = 4;
struct HuffmanTable {
  uint16_t offset;
  uint8_t first_bits;  // kHuffmanFirstBits, or 0: the table reads no bits (all values 0)
  uint8_t linbits;
};
extern const uint16_t kHuffmanLevels[];
extern const HuffmanTable kHuffmanTables[32];
// Count1 table A: one level of 6 bits (its longest codeword), the same
// layout with bits 4..7 = v w x y.
constexpr uint32_t kCount1ABits = 6;
extern const uint16_t kCount1A[];

// D[i] of the synthesis window, times 65536 (the standard's values are
// exact multiples of 1/65536), signed and laid out as the windowing reads it
// (scripts/gen-layer3-tables, polyphase_window): output 0's 32 values, then
// 64 for each pair of outputs j and 32 - j, j = 1..15, then output 16's 16.
extern const int32_t kPolyphaseWindow[1008];

// Scale factor band edges of one sample rate: 22 long bands over 576 lines,
// 13 short bands over the 192 lines of one window.
struct BandEdges {
  int32_t rate;
  int16_t long_edges[23];
  int16_t short_edges[14];
};
// 44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000 Hz: the
// header's version * 3 + sample-rate index.
extern const BandEdges kBandEdges[9];

extern const uint32_t kPow43[1025];       // x^(4/3) * 2^18
extern const uint32_t kQuarterPowers[4];  // 2^(r/4) * 2^30
extern const uint32_t kThirdPowers[5];    // 2^(4s/3) / 2^(s+1) * 2^31
// The alias reduction and the IMDCTs (their makings: tables.cpp), * 2^31.
extern const int32_t kAliasTwiddles[8][4];    // butterflies folded into kImdctTwiddles
extern const int32_t kImdctTwiddles[18];      // cos(pi (2k+1) / 72)
extern const int32_t kImdctOddTwiddles[9];    // cos(pi (2k+1) / 36) * 2^32 (- 2^32 for k < 6)
extern const int32_t kCos18[9];               // cos(pi n / 18) * 2^32 (- 2^32 for n < 7)
extern const int32_t kImdctWindows[3][36];    // block types 0, 1, 3; signed
extern const int32_t kImdctShortWindow[12];   // signed
extern const int32_t kImdctShortTwiddles[6];  // cos(pi (2k+1) / 24)
extern const int32_t kCos6[3];                // cos(pi/6), cos(pi/4), their product
extern const int32_t kDctTwiddles[30];        // cos(pi (2k+1) / 4n) * 2^31, n = 16, 8, 4, 2
extern const int32_t kCosQuarterPi;           // * 2^31
extern const int32_t kIntensityLeft[7];       // MPEG-1 left share of is_pos, * 2^30
extern const int32_t kInvSqrt2;               // * 2^31

}  // namespace layer3
