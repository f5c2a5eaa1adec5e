#include "layer3/synthesis.h"

#include "layer3/fixed.h"
#include "layer3/polyphase.h"

namespace layer3 {
namespace {

// Short blocks: the data holds each band's three windows one after the
// other; the IMDCT wants window w's line f of subband sb at 18 sb + 3 f' + w.
void reorder(const int32_t* in, int32_t* out, const BandEdges& edges, uint32_t first_band) {
  const uint32_t first_line = 3u * static_cast<uint32_t>(edges.short_edges[first_band]);
  for (uint32_t i = 0; i < first_line && i < 576; ++i) out[i] = in[i];
  for (uint32_t sfb = first_band; sfb < 13; ++sfb) {
    const auto start = static_cast<uint32_t>(edges.short_edges[sfb]);
    const uint32_t width = static_cast<uint32_t>(edges.short_edges[sfb + 1]) - start;
    for (uint32_t w = 0; w < 3; ++w) {
      const int32_t* from = in + 3 * start + w * width;
      for (uint32_t f = 0; f < width; ++f) out[3 * (start + f) + w] = from[f];
    }
  }
}

// Butterflies across the boundary below subband sb.
void alias_boundary(int32_t* x, uint32_t sb) {
  for (uint32_t i = 0; i < 8; ++i) {
    const int32_t a = x[18 * sb - 1 - i];
    const int32_t b = x[18 * sb + i];
    x[18 * sb - 1 - i] =
        static_cast<int32_t>((int64_t{a} * kAliasCs[i] - int64_t{b} * kAliasCa[i]) >> 31);
    x[18 * sb + i] =
        static_cast<int32_t>((int64_t{b} * kAliasCs[i] + int64_t{a} * kAliasCa[i]) >> 31);
  }
}

// The DCT-IV of 18, d_j = sum_k x_k cos(pi (2j+1)(2k+1) / 72): with
// t_k = 2 cos(pi (2k+1) / 72), 2 cos(a) cos(2j a) = cos((2j+1) a) +
// cos((2j-1) a) makes the DCT-II of x_k t_k equal to d_j + d_(j-1) (d_(-1) =
// d_0). The DCT-II of 18 splits into a DCT-II of the 9 sums x_k + x_(17-k)
// (the even outputs) and a DCT-IV of the 9 differences (the odd ones).
void dct4_18(const int32_t* in, int32_t* d) {
  int32_t sums[9], differences[9];
  for (uint32_t k = 0; k < 9; ++k) {
    const int32_t a = mul30(in[k], kImdctTwiddles[k]);
    const int32_t b = mul30(in[17 - k], kImdctTwiddles[17 - k]);
    sums[k] = add(a, b);
    differences[k] = sub(a, b);
  }
  int32_t y[18];
  for (uint32_t m = 0; m < 9; ++m) {
    Sum even, odd;
#pragma GCC unroll 9
    for (uint32_t k = 0; k < 9; ++k) {
      even.add(sums[k], kDct9[9 * m + k]);
      odd.add(differences[k], kDct9Odd[9 * m + k]);
    }
    y[2 * m] = even.q28();
    y[2 * m + 1] = odd.q28();
  }
  d[0] = y[0] >> 1;
  for (uint32_t j = 1; j < 18; ++j) d[j] = sub(y[j], d[j - 1]);
}

// 36-point IMDCT of the 18 lines at `in` through `window`, overlapped: 18
// samples to `out`, the second half kept in `overlap`.
[[gnu::noinline]] void imdct_long(const int32_t* in, const int32_t* window, int32_t* overlap,
                                  int32_t* out) {
  // The IMDCT is the DCT-IV of 18 (d) read with its symmetries.
  int32_t d[18];
  dct4_18(in, d);
  for (uint32_t i = 0; i < 9; ++i) {
    out[i] = add(mul31(d[i + 9], window[i]), overlap[i]);
  }
  for (uint32_t i = 9; i < 18; ++i) {
    out[i] = add(mul31(neg(d[26 - i]), window[i]), overlap[i]);
  }
  for (uint32_t i = 18; i < 27; ++i) overlap[i - 18] = mul31(neg(d[26 - i]), window[i]);
  for (uint32_t i = 27; i < 36; ++i) overlap[i - 18] = mul31(neg(d[i - 27]), window[i]);
}

// Three 12-point IMDCTs of the interleaved windows at `in` (window w's line
// k at 3 k + w), placed at 6 + 6 w of the 36 outputs.
[[gnu::noinline]] void imdct_short(const int32_t* in, int32_t* overlap, int32_t* out) {
  // The 36 outputs: the first 18 go out with the overlap added, the last
  // 18 become the next overlap. Lines 0..5 and 30..35 get no window.
  for (uint32_t i = 0; i < 18; ++i) {
    out[i] = overlap[i];
    overlap[i] = 0;
  }
  auto put = [&](uint32_t at, int32_t value) {
    if (at < 18) {
      out[at] = add(out[at], value);
    } else {
      overlap[at - 18] = add(overlap[at - 18], value);
    }
  };
  for (uint32_t w = 0; w < 3; ++w) {
    int32_t d[6];
    for (uint32_t j = 0; j < 6; ++j) {
      Sum s;
      for (uint32_t k = 0; k < 6; ++k) s.add(in[3 * k + w], kDct6[6 * j + k]);
      d[j] = s.q28();
    }
    const uint32_t at = 6 + 6 * w;
    for (uint32_t i = 0; i < 3; ++i) put(at + i, mul31(d[i + 3], kShortWindow[i]));
    for (uint32_t i = 3; i < 9; ++i) put(at + i, mul31(neg(d[8 - i]), kShortWindow[i]));
    for (uint32_t i = 9; i < 12; ++i) put(at + i, mul31(neg(d[i - 9]), kShortWindow[i]));
  }
}

}  // namespace

void synthesise_granule(State& st, const GranuleChannel& g, const BandEdges& edges,
                        uint32_t nonzero, int16_t* output, uint32_t channels) {
  int32_t* x = st.spectrum[0];
  const bool short_blocks = g.block_type == 2;
  int32_t* reordered = st.spectrum[1];
  if (short_blocks) {
    reorder(x, reordered, edges, g.mixed ? 3 : 0);
  }
  // Alias reduction: between all subbands of long blocks, only between the
  // two long subbands of a mixed block, none in short blocks.
  if (!short_blocks) {
    for (uint32_t sb = 1; sb < 32 && 18 * sb < nonzero + 8; ++sb) alias_boundary(x, sb);
  } else if (g.mixed) {
    alias_boundary(reordered, 1);
  }
  // Subbands from `active` on hold no line: their IMDCT output is zero,
  // and what they give is the overlap of the granule before.
  uint32_t limit = nonzero;
  if (short_blocks) {
    // Reordering keeps every line inside its band's range.
    uint32_t sfb = 0;
    while (sfb < 13 && 3u * static_cast<uint32_t>(edges.short_edges[sfb]) < limit) ++sfb;
    limit = 3u * static_cast<uint32_t>(edges.short_edges[sfb]);
    if (g.mixed && limit < 36) limit = 36;
  } else if (limit > 0) {
    limit += 8;  // the alias butterflies reach 8 lines on
  }
  uint32_t active = 0;
  while (active < 32 && 18 * active < limit) ++active;
  const int32_t* long_window = kLongWindows[g.block_type == 1 ? 1 : g.block_type == 3 ? 2 : 0];
  for (uint32_t sb = 0; sb < 32; ++sb) {
    int32_t out[18];
    if (sb >= active) {
      int32_t* overlap = st.overlap[sb];
      for (uint32_t t = 0; t < 18; ++t) {
        out[t] = overlap[t];
        overlap[t] = 0;
      }
    } else if (short_blocks && (!g.mixed || sb >= 2)) {
      imdct_short(reordered + 18 * sb, st.overlap[sb], out);
    } else {
      int32_t in[18];
      const int32_t* from = (short_blocks ? reordered : x) + 18 * sb;
      for (uint32_t k = 0; k < 18; ++k) in[k] = from[k];
      imdct_long(in, g.mixed && sb < 2 ? kLongWindows[0] : long_window, st.overlap[sb], out);
    }
    // Frequency inversion: odd subbands' odd slots change sign.
    if ((sb & 1) != 0) {
      for (uint32_t t = 1; t < 18; t += 2) out[t] = neg(out[t]);
    }
    for (uint32_t t = 0; t < 18; ++t) x[18 * sb + t] = out[t];
  }
  for (uint32_t t = 0; t < 18; ++t) {
    synthesise_slot(st, x + t, output + 32 * channels * t, channels);
  }
}

}  // namespace layer3
