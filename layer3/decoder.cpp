// Frame by frame: header, side information, bit reservoir, then per
// granule the scale factors, the Huffman data and the requantisation of the
// channels the left output needs, the stereo processing, and the left
// channel's transforms (synthesis.h).
#include "layer3/decoder.h"

#include "layer3/synthesis.h"
#include "layer3/tables.h"

namespace layer3 {
namespace {

// A position in the main data, in bits, and how many of its bytes may be
// loaded (the zero slack included).
struct BitReader {
  const uint8_t* data;
  uint32_t limit;
  uint32_t pos;
};

// `v`, which the compiler may not look into.
inline uint32_t opaque(uint32_t v) {
  asm("" : "+r"(v));
  return v;
}

// The Huffman data's reader: `cache` holds the next bits at its top,
// `count` of them valid (the bits below may already hold the data that
// follows, or zeros). Bytes from `limit` on read as zeros. A refill loads
// the four bytes at `next` in one go where they lie inside the input, and
// byte by byte near its end.
struct BitCache {
  const uint8_t* data;
  uint32_t limit;
  uint32_t next;  // the next byte to load
  uint32_t cache = 0;
  uint32_t count = 0;

  explicit BitCache(const BitReader& br) : data(br.data), limit(br.limit), next(br.pos >> 3) {
    refill();
    skip(br.pos & 7);
  }
  // At least 25 bits valid afterwards.
  void refill() {
    if (next + 4 <= limit) {
      const uint8_t* p = data + next;
      // Each byte shifted on into the word: hidden from the optimiser, the
      // loads stay four byte loads rather than becoming a word assembled
      // from them and then byte-swapped, four instructions more.
      uint32_t w = p[0];
      w = (opaque(w) << 8) | p[1];
      w = (opaque(w) << 8) | p[2];
      w = (opaque(w) << 8) | p[3];
      cache |= w >> count;
      const uint32_t bytes = (32 - count) >> 3;
      next += bytes;
      count += 8 * bytes;
      return;
    }
    while (count <= 24) {
      const uint32_t byte = next < limit ? data[next] : 0u;
      ++next;
      cache |= byte << (24 - count);
      count += 8;
    }
  }
  // A refill only where fewer than `bits` remain (`bits` at most 25).
  void ensure(uint32_t bits) {
    if (count < bits) refill();
  }
  // n is 1..25, and no more than `count`.
  uint32_t peek(uint32_t n) const { return cache >> (32 - n); }
  void skip(uint32_t n) {
    cache <<= n;
    count -= n;
  }
  // The next n bits, n at most 25 (0 reads none).
  uint32_t field(uint32_t n) {
    if (n == 0) return 0;
    ensure(n);
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }
  // -1 for a set top bit, 0 otherwise, and that bit consumed.
  int32_t sign() {
    const int32_t s = static_cast<int32_t>(cache) >> 31;
    skip(1);
    return s;
  }
  uint32_t pos() const { return next * 8 - count; }
};

// Side information bits, read from the frame itself.
struct FieldReader {
  const uint8_t* data;
  uint32_t pos;
  uint32_t read(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++pos)
      v = (v << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1);
    return v;
  }
};

constexpr uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
constexpr uint8_t kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
constexpr uint8_t kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};
// MPEG-2 scale factors: bands per partition, by the scalefac_compress
// range (three without intensity stereo, three for the right channel with
// it) and by block kind (long, short, mixed). Short counts are in single
// window values.
constexpr uint8_t kPartitionBands[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

// Copies n bytes forwards (`from` may lie above `to` and overlap it): four
// at a time into whole words where `to` is word-aligned, loaded as words
// too where `from` is aligned alike.
void copy_bytes(uint8_t* to, const uint8_t* from, uint32_t n) {
  for (; n > 0 && (reinterpret_cast<uintptr_t>(to) & 3) != 0; --n) *to++ = *from++;
  if ((reinterpret_cast<uintptr_t>(from) & 3) == 0) {
    for (; n >= 4; n -= 4, to += 4, from += 4) {
      __builtin_memcpy(__builtin_assume_aligned(to, 4), __builtin_assume_aligned(from, 4), 4);
    }
  } else {
    for (; n >= 4; n -= 4, to += 4, from += 4) {
      // The four bytes as the word that holds them in memory order.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      const uint32_t word = (uint32_t{from[0]} << 24) | (uint32_t{from[1]} << 16) |
                            (uint32_t{from[2]} << 8) | from[3];
#else
      const uint32_t word = from[0] | (uint32_t{from[1]} << 8) | (uint32_t{from[2]} << 16) |
                            (uint32_t{from[3]} << 24);
#endif
      __builtin_memcpy(__builtin_assume_aligned(to, 4), &word, 4);
    }
  }
  for (; n > 0; --n) *to++ = *from++;
}

// The output of a frame that failed after its header: zeros.
int32_t silence(int32_t result, int16_t* output, uint32_t values) {
  for (uint32_t i = 0; i < values; ++i) output[i] = 0;
  return result;
}

void read_side_info(const Header& header, const uint8_t* frame, SideInfo& side) {
  FieldReader r{frame, (kHeaderBytes + (header.crc ? 2u : 0u)) * 8};
  const uint32_t channels = header.channels();
  const bool mpeg1 = header.version == 0;
  const BandEdges& edges = kBandEdges[header.rate_slot()];
  side.main_data_begin = static_cast<uint16_t>(r.read(mpeg1 ? 9 : 8));
  r.read(mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));  // private bits
  side.scfsi[0] = side.scfsi[1] = 0;
  if (mpeg1) {
    for (uint32_t ch = 0; ch < channels; ++ch) side.scfsi[ch] = static_cast<uint8_t>(r.read(4));
  }
  for (uint32_t gr = 0; gr < header.granules(); ++gr) {
    for (uint32_t ch = 0; ch < channels; ++ch) {
      GranuleChannel& g = side.granule[gr][ch];
      g.part2_3_length = static_cast<uint16_t>(r.read(12));
      const uint32_t big_values = r.read(9);
      g.big_values = static_cast<uint16_t>(big_values > 288 ? 288 : big_values);
      g.global_gain = static_cast<uint8_t>(r.read(8));
      g.scalefac_compress = static_cast<uint16_t>(r.read(mpeg1 ? 4 : 9));
      const bool window_switching = r.read(1) != 0;
      uint32_t region0_count = 0, region1_count = 0;
      if (window_switching) {
        g.block_type = static_cast<uint8_t>(r.read(2));
        g.mixed = r.read(1) != 0;
        g.table_select[0] = static_cast<uint8_t>(r.read(5));
        g.table_select[1] = static_cast<uint8_t>(r.read(5));
        g.table_select[2] = 0;
        for (auto& gain : g.subblock_gain) gain = static_cast<uint8_t>(r.read(3));
        // Block type 0 with window switching is forbidden; read it as a
        // start block, whose regions it has. The mixed flag of a start or
        // stop block still gives its two lowest subbands the normal window,
        // as the reference decodes of the conformance vectors do.
        if (g.block_type == 0) g.block_type = 1;
        region0_count = 7;
      } else {
        g.block_type = 0;
        g.mixed = false;
        for (auto& table : g.table_select) table = static_cast<uint8_t>(r.read(5));
        g.subblock_gain[0] = g.subblock_gain[1] = g.subblock_gain[2] = 0;
        region0_count = r.read(4);
        region1_count = r.read(3);
      }
      g.preflag = mpeg1 ? r.read(1) != 0 : false;
      g.scalefac_scale = r.read(1) != 0;
      g.count1_table_b = r.read(1) != 0;
      if (window_switching) {
        // Short blocks: region 0 is the first three short bands (36 lines
        // but at 8 kHz), a mixed block's its long part.
        g.region1_start = g.block_type != 2 ? static_cast<uint16_t>(edges.long_edges[8])
                          : g.mixed         ? 36
                                            : static_cast<uint16_t>(3 * edges.short_edges[3]);
        g.region2_start = 576;
      } else {
        const uint32_t r1 = region0_count + 1;
        const uint32_t r2 = region0_count + region1_count + 2;
        g.region1_start = static_cast<uint16_t>(edges.long_edges[r1]);
        g.region2_start = static_cast<uint16_t>(r2 > 22 ? 576 : edges.long_edges[r2]);
      }
    }
  }
}

// MPEG-1 scale factors of one granule and channel; granule 1 takes the
// bands that scfsi marks from granule 0, whose values are still in `sf`.
[[gnu::noinline]] void read_scalefactors_mpeg1(BitCache& br, const GranuleChannel& g,
                                               uint32_t scfsi, bool second, Scalefactors& sf) {
  const uint32_t slen1 = kSlen1[g.scalefac_compress & 15];
  const uint32_t slen2 = kSlen2[g.scalefac_compress & 15];
  if (g.block_type == 2) {
    uint32_t sfb = 0;
    if (g.mixed) {
      for (; sfb < 8; ++sfb) sf.long_bands[sfb] = static_cast<uint8_t>(br.field(slen1));
      sfb = 3;
    }
    for (; sfb < 12; ++sfb) {
      const uint32_t slen = sfb < 6 ? slen1 : slen2;
      for (auto& value : sf.short_bands[sfb]) value = static_cast<uint8_t>(br.field(slen));
    }
    sf.short_bands[12][0] = sf.short_bands[12][1] = sf.short_bands[12][2] = 0;
    return;
  }
  constexpr uint8_t kGroupStart[5] = {0, 6, 11, 16, 21};
  for (uint32_t group = 0; group < 4; ++group) {
    const bool reuse = second && ((scfsi >> (3 - group)) & 1) != 0;
    const uint32_t slen = group < 2 ? slen1 : slen2;
    for (uint32_t sfb = kGroupStart[group]; sfb < kGroupStart[group + 1]; ++sfb) {
      if (!reuse) sf.long_bands[sfb] = static_cast<uint8_t>(br.field(slen));
    }
  }
  sf.long_bands[21] = 0;
}

// MPEG-2 scale factors: the four partitions of scalefac_compress. The
// right channel of an intensity-stereo frame reads intensity positions.
void read_scalefactors_mpeg2(BitCache& br, const GranuleChannel& g, bool intensity_right,
                             Scalefactors& sf, bool& intensity_scale) {
  uint32_t slen[4] = {0, 0, 0, 0};
  uint32_t table = 0;
  // The last bands carry no scale factor.
  sf.long_bands[21] = 0;
  sf.short_bands[12][0] = sf.short_bands[12][1] = sf.short_bands[12][2] = 0;
  uint32_t sfc = g.scalefac_compress;
  if (!intensity_right) {
    if (sfc < 400) {
      slen[0] = divide(sfc >> 4, 5);
      slen[1] = (sfc >> 4) - 5 * slen[0];
      slen[2] = (sfc & 15) >> 2;
      slen[3] = sfc & 3;
    } else if (sfc < 500) {
      sfc -= 400;
      slen[0] = divide(sfc >> 2, 5);
      slen[1] = (sfc >> 2) - 5 * slen[0];
      slen[2] = sfc & 3;
      table = 1;
    } else {
      sfc -= 500;
      slen[0] = divide(sfc, 3);
      slen[1] = sfc - 3 * slen[0];
      table = 2;
    }
  } else {
    intensity_scale = (sfc & 1) != 0;
    sfc >>= 1;
    if (sfc < 180) {
      slen[0] = divide(sfc, 36);
      const uint32_t rest = sfc - 36 * slen[0];
      slen[1] = divide(rest, 6);
      slen[2] = rest - 6 * slen[1];
      table = 3;
    } else if (sfc < 244) {
      sfc -= 180;
      slen[0] = (sfc & 63) >> 4;
      slen[1] = (sfc & 15) >> 2;
      slen[2] = sfc & 3;
      table = 4;
    } else {
      sfc -= 244;
      slen[0] = divide(sfc, 3);
      slen[1] = sfc - 3 * slen[0];
      table = 5;
    }
  }
  const uint32_t kind = g.block_type != 2 ? 0 : g.mixed ? 2 : 1;
  // Slot k is long band k, or short band k / 3 window k % 3; a mixed
  // block's first six slots are long bands 0-5, then short bands from 3.
  uint32_t slot = 0;
  for (uint32_t part = 0; part < 4; ++part) {
    const uint32_t bands = kPartitionBands[table][kind][part];
    for (uint32_t i = 0; i < bands; ++i, ++slot) {
      const auto value = static_cast<uint8_t>(br.field(slen[part]));
      const auto width = static_cast<uint8_t>(slen[part]);
      if (kind == 0 || (kind == 2 && slot < 6)) {
        if (slot < 22) {
          sf.long_bands[slot] = value;
          sf.long_slen[slot] = width;
        }
      } else {
        const uint32_t s = kind == 2 ? slot - 6 + 9 : slot;
        const uint32_t sfb = divide(s, 3);
        if (sfb < 13) {
          sf.short_bands[sfb][s - 3 * sfb] = value;
          sf.short_slen[sfb] = width;
        }
      }
    }
  }
}

// |q|^(4/3) as mantissa * 2^(extra - 18): exact below 1024 (the table),
// between table values linearly above (q = (y + f) 2^s, y in 512..1023,
// whose second-order error is below 1e-6 of the value).
uint32_t power43(uint32_t q, uint32_t& extra) {
  if (q < 1024) {
    extra = 0;
    return kPow43[q];
  }
  uint32_t s = 1;
  while ((q >> s) >= 1024) ++s;
  const uint32_t y = q >> s;
  const uint32_t f = q & ((1u << s) - 1);
  const uint32_t base =
      kPow43[y] + static_cast<uint32_t>((uint64_t{kPow43[y + 1] - kPow43[y]} * f) >> s);
  // (y + f)^(4/3) 2^(4s/3) = base * (2^(4s/3) / 2^(s+1)) * 2^(s+1).
  extra = s + 1;
  return static_cast<uint32_t>((uint64_t{base} * kThirdPowers[s]) >> 31);
}

// A band's gain, 2^(exponent / 4) with exponent = 4 q + r in quarter steps
// relative to 1.0, and how a line's value follows from it: value = |x|^(4/3)
// 2^-18 2^(r/4) 2^q in Q28 = pow * M(r) (Q30) >> (20 - q), saturated.
//
// A magnitude below 1024 has its power in the table, below 2^31.4, and
// M(r) is below 2^30.8: their product is below 2^62.1, and 20 - q is 9 or
// more (the exponent is at most 45). Where it is 32 or more (kQuiet), the
// value is the product's high word shifted right, below 2^31 (no
// saturation), and 0 from a shift of 31 on. Below 32 (kLoud), it is the two
// words shifted together, saturated where the high word reaches
// 2^(shift - 1). From 24 to 31 (kMedium) the same, but that a magnitude
// below 16 has its power below 2^23.3, below 2^shift: shifted up by 32 -
// shift it still fits a word, and the high word of its product is the
// value, below 2^30.1. Lines that no band covers (kRaw) keep their integer.
enum class Scaling { kRaw, kQuiet, kMedium, kLoud };
struct Gain {
  uint32_t m;  // M(r)
  int32_t q;
  uint32_t shift;       // kQuiet: of the high word, 0..31; kMedium, kLoud: of both, 9..31
  uint32_t saturation;  // kMedium, kLoud: 2^(shift - 1)
  uint32_t pre_shift;   // kMedium: 32 - shift, of a small magnitude's power
};

// A band of a granule channel's lines in the order of its data: the line
// after it, and its exponent or kNoGain.
struct BandGain {
  uint16_t end;
  int16_t exponent;
};
constexpr int16_t kNoGain = -32768;  // lines no band covers, their integers kept

// What requantises a band's lines.
struct Band {
  uint32_t end;
  Scaling scaling;
  Gain gain;
};

Band band_of(BandGain b) {
  const int32_t exponent = b.exponent;
  Band band{b.end, Scaling::kQuiet, {kQuarterPowers[exponent & 3], exponent >> 2, 0, 0, 0}};
  if (exponent == kNoGain) {
    band.scaling = Scaling::kRaw;
    return band;
  }
  const int32_t shift = 20 - band.gain.q;
  if (shift >= 32) {
    band.gain.shift = static_cast<uint32_t>(shift >= 63 ? 31 : shift - 32);
  } else {
    band.scaling = shift >= 24 ? Scaling::kMedium : Scaling::kLoud;
    band.gain.shift = static_cast<uint32_t>(shift);
    band.gain.saturation = 1u << (shift - 1);
    band.gain.pre_shift = static_cast<uint32_t>(32 - shift);
  }
  return band;
}

// The requantised magnitude of one line: for any magnitude and exponent.
[[gnu::noinline]] uint32_t requantise_any(uint32_t magnitude, const Gain& gain) {
  uint32_t extra = 0;
  const uint32_t p = power43(magnitude, extra);
  const int32_t shift = 20 - gain.q - static_cast<int32_t>(extra);
  const uint64_t product = uint64_t{p} * gain.m;
  uint64_t value;
  if (shift >= 64) {
    value = 0;
  } else if (shift >= 0) {
    value = product >> shift;
  } else {
    value = shift < -32 || (product >> (64 + shift)) != 0 ? ~uint64_t{0} : product << -shift;
  }
  return value > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(value);
}

// The value of a line of magnitude `magnitude` (not 0) and sign `s` (-1
// or 0). `kSmall`: the magnitude is below 16, a table value.
template <Scaling kScaling, bool kSmall>
inline int32_t line_value(uint32_t magnitude, int32_t s, const Gain& gain) {
  uint32_t out = magnitude;
  if (kScaling != Scaling::kRaw) {
    if (!kSmall && magnitude >= 1024) {
      out = requantise_any(magnitude, gain);
    } else if (kSmall && kScaling == Scaling::kMedium) {
      out = static_cast<uint32_t>((uint64_t{kPow43[magnitude] << gain.pre_shift} * gain.m) >> 32);
    } else {
      const uint64_t product = uint64_t{kPow43[magnitude]} * gain.m;
      const auto high = static_cast<uint32_t>(product >> 32);
      if (kScaling == Scaling::kQuiet) {
        out = high >> gain.shift;
      } else {
        out = high >= gain.saturation
                  ? 0x7FFFFFFFu
                  : (static_cast<uint32_t>(product) >> gain.shift) | (high << (32 - gain.shift));
      }
    }
  }
  return (static_cast<int32_t>(out) ^ s) - s;
}

// One codeword of a big-values table (at most 19 bits, all of them in the
// cache; a level may look at bits past its end, which its entries repeat
// for): its lookup entry, the codeword consumed. Most codewords end in the
// first level.
inline uint32_t codeword(BitCache& bc, const uint16_t* base) {
  uint32_t entry = base[bc.peek(kHuffmanFirstBits)];
  if ((entry & 15) == 0) {
    bc.skip(kHuffmanFirstBits);
    for (;;) {
      entry = base[(entry >> 4) + bc.peek(kHuffmanNextBits)];
      if ((entry & 15) != 0) break;
      bc.skip(kHuffmanNextBits);
    }
  }
  bc.skip(entry & 15);
  return entry;
}

// The line of magnitude `magnitude` with the sign bit that follows it
// where it is not zero, requantised.
template <Scaling kScaling, bool kSmall>
inline int32_t signed_line(BitCache& bc, uint32_t magnitude, const Gain& gain) {
  if (magnitude == 0) return 0;
  return line_value<kScaling, kSmall>(magnitude, bc.sign(), gain);
}

// The pairs of lines from `i` up to `stop` from a table without linbits,
// whose pair of codeword and signs takes at most `pair_bits` (at most 25),
// band by band from `band` (the band that holds line `i`, of scaling
// kScaling) while the bands keep that scaling. Returns the line it stopped
// at, `band` then the band that holds it.
template <Scaling kScaling>
[[gnu::noinline]] uint32_t pairs_plain(BitCache& reader, const uint16_t* base, uint32_t pair_bits,
                                       const BandGain*& band, int32_t* lines, uint32_t i,
                                       uint32_t stop) {
  BitCache bc = reader;  // in registers: the stores to `lines` cannot change it
  const BandGain* at = band;
  for (;;) {
    const Band b = band_of(*at);
    if (b.scaling != kScaling) break;
    const Gain gain = b.gain;
    const uint32_t to = b.end < stop ? b.end : stop;
    for (; i < to; i += 2) {
      bc.ensure(pair_bits);
      const uint32_t entry = codeword(bc, base);
      lines[i] = signed_line<kScaling, true>(bc, entry >> 8, gain);
      lines[i + 1] = signed_line<kScaling, true>(bc, (entry >> 4) & 15, gain);
    }
    if (i >= stop) break;
    ++at;
  }
  reader = bc;
  band = at;
  return i;
}

// The same for a table with linbits (1..13): a value of 15 is followed by
// `linbits` more of its magnitude, then its sign.
template <Scaling kScaling>
[[gnu::noinline]] uint32_t pairs_linbits(BitCache& reader, const uint16_t* base, uint32_t linbits,
                                         const BandGain*& band, int32_t* lines, uint32_t i,
                                         uint32_t stop) {
  BitCache bc = reader;
  const BandGain* at = band;
  for (;;) {
    const Band b = band_of(*at);
    if (b.scaling != kScaling) break;
    const Gain gain = b.gain;
    const uint32_t to = b.end < stop ? b.end : stop;
    for (; i < to; i += 2) {
      bc.ensure(25);  // a codeword of at most 17 bits, and a sign
      const uint32_t entry = codeword(bc, base);
      uint32_t x = entry >> 8;
      uint32_t y = (entry >> 4) & 15;
      if (x == 15) {
        bc.ensure(15);  // linbits, this sign and the next value's
        x += bc.peek(linbits);
        bc.skip(linbits);
      }
      lines[i] = signed_line<kScaling, false>(bc, x, gain);
      if (y == 15) {
        bc.ensure(14);
        y += bc.peek(linbits);
        bc.skip(linbits);
      }
      lines[i + 1] = signed_line<kScaling, false>(bc, y, gain);
    }
    if (i >= stop) break;
    ++at;
  }
  reader = bc;
  band = at;
  return i;
}

// The requantised value of a line of magnitude 1 in `band`.
int32_t value_of_one(const BandGain& band) {
  const Band b = band_of(band);
  switch (b.scaling) {
    case Scaling::kRaw:
      return 1;
    case Scaling::kQuiet:
      return line_value<Scaling::kQuiet, true>(1, 0, b.gain);
    case Scaling::kMedium:
      return line_value<Scaling::kMedium, true>(1, 0, b.gain);
    case Scaling::kLoud:
      return line_value<Scaling::kLoud, true>(1, 0, b.gain);
  }
  return 0;
}

// Count1 quadruples of lines from `i` on while bits remain before `end`;
// one that runs past the end is not part of the data. Each line is -1, 0
// or 1 times the value of 1 in its band of `bands` (from the band that
// holds line `i`). Returns the line after the last quadruple.
template <bool kTableB>
[[gnu::noinline]] uint32_t quadruples(BitCache& reader, uint32_t end, const BandGain* band,
                                      int32_t* lines, uint32_t i) {
  BitCache bc = reader;
  const Gain none{};
  int32_t one = i < 576 ? value_of_one(*band) : 0;
  for (; i + 4 <= 576 && bc.pos() < end; i += 4) {
    bc.ensure(10);  // a codeword of at most 6 bits and four signs
    uint32_t quad;
    if (kTableB) {
      quad = 15 - bc.peek(4);
      bc.skip(4);
    } else {
      const uint32_t entry = kCount1A[bc.peek(kCount1ABits)];
      bc.skip(entry & 15);
      quad = entry >> 4;
    }
    int32_t v[4];
    v[0] = signed_line<Scaling::kRaw, true>(bc, quad >> 3, none);
    v[1] = signed_line<Scaling::kRaw, true>(bc, (quad >> 2) & 1, none);
    v[2] = signed_line<Scaling::kRaw, true>(bc, (quad >> 1) & 1, none);
    v[3] = signed_line<Scaling::kRaw, true>(bc, quad & 1, none);
    if (bc.pos() > end) break;
    if (i + 4 <= band->end) {
      for (uint32_t k = 0; k < 4; ++k) lines[i + k] = v[k] * one;
    } else {
      // The quadruple reaches into the next band (band edges are even but
      // not all multiples of 4).
      for (uint32_t k = 0; k < 4; ++k) {
        if (i + k == band->end) one = value_of_one(*++band);
        lines[i + k] = v[k] * one;
      }
    }
  }
  reader = bc;
  return i;
}

// The most bits a pair of a table without linbits takes: its longest
// codeword and two signs.
constexpr uint32_t kPlainPairBits = 15;  // tables 1 to 15 but 13: codewords of 13 bits at most
constexpr uint32_t kTable13PairBits = 21;

// The pairs of lines from `i` up to `stop` from `table`, requantised by
// the bands from `band` on (the one that holds line `i`), as many as share
// its scaling. Returns the line it stopped at, `band` then the band that
// holds it.
uint32_t pairs(BitCache& bc, uint32_t table, const BandGain*& band, int32_t* lines, uint32_t i,
               uint32_t stop) {
  const HuffmanTable& t = kHuffmanTables[table];
  const uint16_t* base = kHuffmanLevels + t.offset;
  const Scaling scaling = band_of(*band).scaling;
  if (t.linbits != 0) {
    switch (scaling) {
      case Scaling::kRaw:
        return pairs_linbits<Scaling::kRaw>(bc, base, t.linbits, band, lines, i, stop);
      case Scaling::kQuiet:
        return pairs_linbits<Scaling::kQuiet>(bc, base, t.linbits, band, lines, i, stop);
      case Scaling::kMedium:
        return pairs_linbits<Scaling::kMedium>(bc, base, t.linbits, band, lines, i, stop);
      case Scaling::kLoud:
        return pairs_linbits<Scaling::kLoud>(bc, base, t.linbits, band, lines, i, stop);
    }
  }
  const uint32_t pair_bits = table == 13 ? kTable13PairBits : kPlainPairBits;
  switch (scaling) {
    case Scaling::kRaw:
      return pairs_plain<Scaling::kRaw>(bc, base, pair_bits, band, lines, i, stop);
    case Scaling::kQuiet:
      return pairs_plain<Scaling::kQuiet>(bc, base, pair_bits, band, lines, i, stop);
    case Scaling::kMedium:
      return pairs_plain<Scaling::kMedium>(bc, base, pair_bits, band, lines, i, stop);
    case Scaling::kLoud:
      return pairs_plain<Scaling::kLoud>(bc, base, pair_bits, band, lines, i, stop);
  }
  return stop;
}

// Huffman data up to bit `end`, requantised by `bands` (in the order of
// the data, the last ending at line 576) into `lines`; returns the count of
// lines up to the last one decoded (all after are zero).
[[gnu::noinline]] uint32_t read_huffman(BitCache& bc, const GranuleChannel& g, uint32_t end,
                                        const BandGain* bands, int32_t* lines) {
  const uint32_t big = 2u * g.big_values;
  const BandGain* band = bands;
  uint32_t i = 0;
  for (uint32_t region = 0; region < 3 && i < big; ++region) {
    const uint32_t region_end = region == 0 ? g.region1_start : region == 1 ? g.region2_start : 576;
    const uint32_t stop = region_end < big ? region_end : big;
    const uint32_t table = g.table_select[region];
    if (kHuffmanTables[table].first_bits == 0) {
      for (; i < stop; ++i) lines[i] = 0;
      continue;
    }
    // Band edges are even, as the pairs are: no pair straddles two bands.
    while (i < stop) {
      while (band->end <= i) ++band;
      i = pairs(bc, table, band, lines, i, stop);
    }
  }
  while (i < 576 && band->end <= i) ++band;
  i = g.count1_table_b ? quadruples<true>(bc, end, band, lines, i)
                       : quadruples<false>(bc, end, band, lines, i);
  for (uint32_t k = i; k < 576; ++k) lines[k] = 0;
  return i;
}

// The short bands from `first` on, in the order the data stores them: band
// by band, each band's three windows one after the other.
template <typename Visit>
void for_short_windows(const BandEdges& edges, uint32_t first, Visit visit) {
  for (uint32_t sfb = first; sfb < 13; ++sfb) {
    const auto start = static_cast<uint32_t>(edges.short_edges[sfb]);
    const uint32_t width = static_cast<uint32_t>(edges.short_edges[sfb + 1]) - start;
    for (uint32_t w = 0; w < 3; ++w) visit(sfb, w, 3 * start + w * width, width);
  }
}

// Long bands wholly inside a mixed block's long part (its first 36 lines).
uint32_t mixed_long_bands(const BandEdges& edges) {
  uint32_t n = 0;
  while (n < 22 && edges.long_edges[n + 1] <= 36) ++n;
  return n;
}

// A granule channel's bands with their gains, in the order of its data;
// lines that no band covers (a mixed block's lines between its long part
// and its first short band, at 8 kHz) keep their integers. Returns the
// count of bands, at most kMaxBands.
constexpr uint32_t kMaxBands = 40;
[[gnu::noinline]] uint32_t gain_bands(const GranuleChannel& g, const Scalefactors& sf,
                                      const BandEdges& edges, BandGain* bands) {
  const int32_t gain = int32_t{g.global_gain} - 210;
  const int32_t step = g.scalefac_scale ? 4 : 2;  // quarter steps per scale-factor unit
  uint32_t count = 0;
  uint32_t covered = 0;
  auto add = [&](uint32_t from, uint32_t to, int32_t exponent) {
    if (from > covered) bands[count++] = BandGain{static_cast<uint16_t>(from), kNoGain};
    bands[count++] = BandGain{static_cast<uint16_t>(to), static_cast<int16_t>(exponent)};
    covered = to;
  };
  uint32_t long_bands = 22;
  if (g.block_type == 2) long_bands = g.mixed ? mixed_long_bands(edges) : 0;
  for (uint32_t sfb = 0; sfb < long_bands; ++sfb) {
    const int32_t factor = int32_t{sf.long_bands[sfb]} + (g.preflag ? kPretab[sfb] : 0);
    add(static_cast<uint32_t>(edges.long_edges[sfb]),
        static_cast<uint32_t>(edges.long_edges[sfb + 1]), gain - step * factor);
  }
  if (g.block_type == 2) {
    for_short_windows(
        edges, g.mixed ? 3 : 0, [&](uint32_t sfb, uint32_t w, uint32_t at, uint32_t width) {
          const int32_t exponent =
              gain - 8 * int32_t{g.subblock_gain[w]} - step * int32_t{sf.short_bands[sfb][w]};
          add(at, at + width, exponent);
        });
  }
  if (covered < 576) bands[count++] = BandGain{576, kNoGain};
  return count;
}

// L = (M + S) / sqrt(2) of one line: (M + S) k as two products summed in
// 64 bits, exact, and no 33-bit sum.
inline int32_t mid_side_line(int32_t mid, int32_t side, int32_t k) {
  return static_cast<int32_t>((int64_t{mid} * k + int64_t{side} * k) >> 31);
}

// L = (M + S) / sqrt(2) over lines [from, to), two at a time: the second
// pair of products runs while the first's result is still on its way.
[[gnu::noinline]] void mid_side(int32_t* left, const int32_t* right, uint32_t from, uint32_t to) {
  const int32_t k = kInvSqrt2;
  uint32_t i = from;
  for (; i + 2 <= to; i += 2) {
    const int32_t a = mid_side_line(left[i], right[i], k);
    const int32_t b = mid_side_line(left[i + 1], right[i + 1], k);
    left[i] = a;
    left[i + 1] = b;
  }
  if (i < to) left[i] = mid_side_line(left[i], right[i], k);
}

// Scales lines [from, to) by k (Q30).
void scale(int32_t* lines, uint32_t from, uint32_t to, int32_t k) {
  for (uint32_t i = from; i < to; ++i) {
    lines[i] = static_cast<int32_t>((int64_t{lines[i]} * k) >> 30);
  }
}

struct StereoBand {
  bool mpeg1;
  bool mid_side;
  bool intensity_scale;
};

// The left share of an intensity position, Q30, or -1 where the position
// is illegal (the band then takes the mid/side or plain rule).
int32_t intensity_left(const StereoBand& s, uint32_t position, uint32_t slen) {
  if (s.mpeg1) return position < 7 ? kIntensityLeft[position] : -1;
  if (position == (1u << slen) - 1) return -1;
  if ((position & 1) == 0) return 1 << 30;
  // io^((p+1)/2), io = 2^-1/4 or 2^-1/2: 2^-(n/4) with n quarter steps.
  const uint32_t n = ((position + 1) >> 1) * (s.intensity_scale ? 2 : 1);
  return static_cast<int32_t>(kQuarterPowers[(4 - (n & 3)) & 3] >> ((n + 3) >> 2));
}

void stereo_band(int32_t* left, const int32_t* right, uint32_t from, uint32_t to, int32_t k,
                 const StereoBand& s) {
  if (k >= 0) {
    scale(left, from, to, k);
  } else if (s.mid_side) {
    mid_side(left, right, from, to);
  }
}

// Last line + 1 of `lines` in [from, to) that is not zero, or `from`.
uint32_t last_nonzero(const int32_t* lines, uint32_t from, uint32_t to) {
  while (to > from && lines[to - 1] == 0) --to;
  return to;
}

// Joint stereo with intensity: the left channel of every band above the
// right channel's last nonzero value is the transmitted value scaled by its
// intensity position; below that, mid/side or plain.
void intensity_stereo(const GranuleChannel& g, const Scalefactors& right_sf, const BandEdges& edges,
                      int32_t* left, const int32_t* right, uint32_t right_nonzero,
                      const StereoBand& s) {
  if (g.block_type != 2) {
    const uint32_t last = last_nonzero(right, 0, right_nonzero);
    for (uint32_t sfb = 0; sfb < 22; ++sfb) {
      const auto from = static_cast<uint32_t>(edges.long_edges[sfb]);
      const auto to = static_cast<uint32_t>(edges.long_edges[sfb + 1]);
      int32_t k = -1;
      if (from >= last) {
        const uint32_t band = sfb < 21 ? sfb : 20;  // band 21 has no position of its own
        k = intensity_left(s, right_sf.long_bands[band], right_sf.long_slen[band]);
      }
      stereo_band(left, right, from, to, k, s);
    }
    return;
  }
  const uint32_t first_short = g.mixed ? 3 : 0;
  // The first short band of each window that lies above the right
  // channel's data in that window.
  uint32_t bound[3] = {first_short, first_short, first_short};
  bool short_data = false;
  for_short_windows(edges, first_short, [&](uint32_t sfb, uint32_t w, uint32_t at, uint32_t width) {
    if (last_nonzero(right, at, at + width) != at) {
      bound[w] = sfb + 1;
      short_data = true;
    }
  });
  if (g.mixed) {
    const uint32_t long_bands = mixed_long_bands(edges);
    const uint32_t last = short_data ? 576 : last_nonzero(right, 0, 36);
    for (uint32_t sfb = 0; sfb < long_bands; ++sfb) {
      const auto from = static_cast<uint32_t>(edges.long_edges[sfb]);
      const auto to = static_cast<uint32_t>(edges.long_edges[sfb + 1]);
      const int32_t k =
          from >= last ? intensity_left(s, right_sf.long_bands[sfb], right_sf.long_slen[sfb]) : -1;
      stereo_band(left, right, from, to, k, s);
    }
  }
  for_short_windows(edges, first_short, [&](uint32_t sfb, uint32_t w, uint32_t at, uint32_t width) {
    int32_t k = -1;
    if (sfb >= bound[w]) {
      const uint32_t band = sfb < 12 ? sfb : 11;
      k = intensity_left(s, right_sf.short_bands[band][w], right_sf.short_slen[band]);
    }
    stereo_band(left, right, at, at + width, k, s);
  });
}

// Channel `ch` of granule `gr`, whose bits lie at [br.pos, end): its scale
// factors, and its Huffman data into its spectrum, requantised where
// `requantised` says so (else the integers, whose zeros are all that
// intensity positions need of the right channel). Returns the count of lines
// up to the last one decoded (all after are zero). Apart from the
// granule's synthesis, whose stack it does not add to.
[[gnu::noinline]] uint32_t decode_channel(State& st, const Header& header, uint32_t gr, uint32_t ch,
                                          const BitReader& br, uint32_t end, bool intensity_right,
                                          bool requantised, bool& intensity_scale) {
  const GranuleChannel& g = st.side.granule[gr][ch];
  Scalefactors& sf = st.scalefactors[ch];
  BitCache bc(br);
  if (header.version == 0) {
    read_scalefactors_mpeg1(bc, g, st.side.scfsi[ch], gr == 1, sf);
  } else {
    read_scalefactors_mpeg2(bc, g, intensity_right, sf, intensity_scale);
  }
  int32_t* lines = st.spectrum[ch];
  if (bc.pos() >= end) {
    for (uint32_t k = 0; k < 576; ++k) lines[k] = 0;
    return 0;
  }
  BandGain bands[kMaxBands];
  if (requantised) {
    gain_bands(g, sf, kBandEdges[header.rate_slot()], bands);
  } else {
    bands[0] = BandGain{576, kNoGain};
  }
  return read_huffman(bc, g, end, bands, lines);
}

// One granule whose main data starts at br.pos, its channels' parts in order.
void decode_granule(State& st, const Header& header, uint32_t gr, BitReader& br, int16_t* output) {
  const uint32_t channels = header.channels();
  const BandEdges& edges = kBandEdges[header.rate_slot()];
  const bool joint = channels == 2 && header.mode == 1;
  const bool use_mid_side = joint && (header.mode_extension & 2) != 0;
  const bool use_intensity = joint && (header.mode_extension & 1) != 0;
  // The right channel matters to the left output only through joint stereo.
  const uint32_t decoded = use_mid_side || use_intensity ? 2 : 1;
  const uint32_t data_end = br.limit * 8;
  uint32_t nonzero[2] = {0, 0};
  bool intensity_scale = false;
  uint32_t start = br.pos;
  for (uint32_t ch = 0; ch < decoded; ++ch) {
    uint32_t end = start + st.side.granule[gr][ch].part2_3_length;
    if (end > data_end) end = data_end;
    br.pos = start;
    nonzero[ch] = decode_channel(st, header, gr, ch, br, end, use_intensity && ch == 1,
                                 ch == 0 || use_mid_side, intensity_scale);
    start = end;
  }

  const GranuleChannel& g = st.side.granule[gr][0];
  uint32_t left_nonzero = nonzero[0];
  if (decoded == 2) {
    const StereoBand s{header.version == 0, use_mid_side, intensity_scale};
    if (use_intensity) {
      intensity_stereo(st.side.granule[gr][1], st.scalefactors[1], edges, st.spectrum[0],
                       st.spectrum[1], nonzero[1], s);
    } else {
      mid_side(st.spectrum[0], st.spectrum[1], 0,
               nonzero[0] > nonzero[1] ? nonzero[0] : nonzero[1]);
    }
    if (use_mid_side && nonzero[1] > left_nonzero) left_nonzero = nonzero[1];
  }

  synthesise_granule(st, g, edges, left_nonzero, output, channels);
}

}  // namespace

void reset(State& state) {
  state.info = MP3FrameInfo{};
  state.free_length = 0;
  state.free_header = Header{};
  state.reservoir = 0;
  state.main_end = 0;
  for (auto& byte : state.main_data) byte = 0;
  for (auto& band : state.overlap) {
    for (auto& value : band) value = 0;
  }
  for (auto& value : state.v) value = 0;
  state.v_start = 0;
}

int32_t decode(State& st, uint8_t** input, int32_t* bytes_left, int16_t* output, bool whole_input) {
  const uint32_t available = *bytes_left > 0 ? static_cast<uint32_t>(*bytes_left) : 0;
  const uint8_t* in = *input;
  Header header{};
  if (!parse_header(in, available, header)) return kErrBadHeader;

  // The frame's length: from its bit rate, or for free format the bytes
  // given, a length learnt on this stream, or the distance to the next header.
  const uint32_t padding = header.padding ? 1 : 0;
  uint32_t length = 0;
  if (header.bitrate_index != 0) {
    length = header.slot_bytes(header.bit_rate()) + padding;
  } else if (whole_input) {
    if (available < header.side_bytes() || available > kMaxFreeFormatLength) return kErrBadHeader;
    length = available;
  } else if (st.free_length != 0 && st.free_header.same_stream(header)) {
    length = st.free_length + padding;
  } else {
    length = find_free_format_length(header, in, available);
    if (length == 0) return kErrBadHeader;
    st.free_length = length - padding;
    st.free_header = header;
  }

  // Accepted: the frame information is this header's.
  const uint32_t channels = header.channels();
  uint32_t bit_rate = header.bit_rate();
  if (bit_rate == 0) {
    bit_rate = divide((length - padding) * header.sample_rate(), header.version == 0 ? 144 : 72);
  }
  st.info.bit_rate = static_cast<int32_t>(bit_rate);
  st.info.channels = static_cast<int32_t>(channels);
  st.info.sample_rate = static_cast<int32_t>(header.sample_rate());
  st.info.bits_per_sample = 16;
  st.info.output_samples = static_cast<int32_t>(header.samples_per_channel() * channels);
  st.info.layer = 3;
  st.info.version = header.version;
  const uint32_t values = header.samples_per_channel() * channels;

  const uint32_t taken = length < available ? length : available;
  *input += taken;
  *bytes_left -= static_cast<int32_t>(taken);
  if (taken < length) {
    st.reservoir = 0;
    return silence(kErrTooFewBytes, output, values);
  }

  read_side_info(header, in, st.side);
  // The reservoir: the last earlier bytes this frame or a later one may
  // reach back to, `kept` of them, end where the last frame's main data
  // ended; this frame's follows them there, and only where it would not fit
  // do the kept bytes move to the front first.
  const uint32_t side_bytes = header.side_bytes();
  const uint32_t main_bytes = length > side_bytes ? length - side_bytes : 0;
  const uint32_t kept = st.reservoir < kReservoirBytes ? st.reservoir : kReservoirBytes;
  uint32_t at = st.main_end;
  if (at + main_bytes > kMainBytes) {
    copy_bytes(st.main_data, st.main_data + at - kept, kept);
    at = kept;
  }
  copy_bytes(st.main_data + at, in + side_bytes, main_bytes);
  const uint32_t end = at + main_bytes;
  for (uint32_t i = 0; i < kMainSlack; ++i) st.main_data[end + i] = 0;
  st.main_end = end;
  st.reservoir = kept + main_bytes;
  if (st.side.main_data_begin > kept) return silence(kErrReservoir, output, values);

  BitReader br{st.main_data, end + kMainSlack, (at - st.side.main_data_begin) * 8};
  const uint32_t per_granule = 576 * channels;
  for (uint32_t gr = 0; gr < header.granules(); ++gr) {
    const uint32_t granule_start = br.pos;
    decode_granule(st, header, gr, br, output + gr * per_granule);
    // The next granule's bits follow all of this one's channels, decoded or not.
    uint32_t next = granule_start;
    for (uint32_t ch = 0; ch < channels; ++ch) next += st.side.granule[gr][ch].part2_3_length;
    br.pos = next;
  }
  return 0;
}

}  // namespace layer3
