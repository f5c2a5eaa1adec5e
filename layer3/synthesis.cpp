// The hybrid filterbank of channel 0, subband by subband, in place in the
// spectrum: each subband's 18 lines turn into its 18 time slots at
// x[18 sb + t], where synthesise_slot reads them.
//
// Formats: lines and subband samples Q28 (decoder.h). The long IMDCT is a
// DCT-IV of 18 (d_j = sum_k x_k cos(pi (2j+1)(2k+1) / 72)) read with its
// symmetries: with c_k = cos(pi (2k+1) / 72), 2 cos(a) cos(2j a) =
// cos((2j+1) a) + cos((2j-1) a) makes the DCT-II of x_k c_k equal to
// (d_j + d_(j-1)) / 2, with d_(-1) = d_0, and the DCT-II of 18 splits into a
// DCT-II of 9 of the sums x_k c_k + x_(17-k) c_(17-k) (the even outputs)
// and a DCT-IV of 9 of the differences (the odd ones), which the same
// identity turns into one more DCT-II of 9. The short blocks' DCT-IV of 6
// goes the same way down to DCTs of 3. Products are high words of 32 x 32
// bit products (one SMULL each on the handset): with a Q31 factor a bit
// below the format multiplied (Q28 lines times c_k give Q27), with a
// factor times 2^32 in that format (the factors from 1/2 up are held less
// 1, and the product adds its operand back). The transforms run in Q27
// (+-16 of full scale): a sum that reaches a product gathers at most 12
// lines, and for subband samples within full scale no such sum of lines
// comes near 8, so only damaged streams wrap there (decoder.h). The
// window brings the outputs back to Q28. The running differences add up
// the bits dropped, so the odd half and the DCTs of 9, whose errors they
// carry furthest, take the finer factors: the hybrid filterbank stays
// within 2.5e-7 of full scale of exact arithmetic, far below the output's
// 2^-15 (3e-5).
#include "layer3/synthesis.h"

#include "layer3/fixed.h"
#include "layer3/polyphase.h"

namespace layer3 {

#if defined(PLINKOR_HANDSET)
// imdct_long and imdct_short for the handset's processor (imdct_arm.S),
// the same outputs bit for bit: invert nonzero for an odd subband.
void imdct_long_arm(int32_t* lines, const int32_t* window, int32_t* overlap, uint32_t invert);
void imdct_short_arm(const int32_t* in, int32_t* overlap, int32_t* out, uint32_t invert);
#endif

namespace {

// a * 2^n with wraparound (decoder.h).
inline int32_t shl(int32_t a, uint32_t n) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) << n);
}

// The high word of a * b + c * d, summed exactly in 64 bits with wraparound.
inline int32_t high2(int32_t a, int32_t b, int32_t c, int32_t d) {
  const uint64_t sum =
      static_cast<uint64_t>(int64_t{a} * b) + static_cast<uint64_t>(int64_t{c} * d);
  return static_cast<int32_t>(static_cast<int64_t>(sum) >> 32);
}

// Short blocks: the data holds each band's three windows one after the
// other; the short IMDCT wants window w's line f of subband sb at
// 18 sb + 3 f' + w. Lines [from, first_line) are copied as they are (the
// long part of a mixed block that reaches past its two long subbands), and
// only the bands below line `limit` are moved.
[[gnu::noinline]] void reorder(const int32_t* in, int32_t* out, const BandEdges& edges,
                               uint32_t first_band, uint32_t from, uint32_t limit) {
  const uint32_t first_line = 3u * static_cast<uint32_t>(edges.short_edges[first_band]);
  for (uint32_t i = from; i < first_line && i < limit; ++i) out[i] = in[i];
  for (uint32_t sfb = first_band; sfb < 13; ++sfb) {
    const auto start = static_cast<uint32_t>(edges.short_edges[sfb]);
    if (3 * start >= limit) break;
    const uint32_t width = static_cast<uint32_t>(edges.short_edges[sfb + 1]) - start;
    // The three windows' line f side by side, in the order they are stored.
    const int32_t* window0 = in + 3 * start;
    const int32_t* window1 = window0 + width;
    const int32_t* window2 = window1 + width;
    int32_t* to = out + 3 * start;
    for (uint32_t f = 0; f < width; ++f, to += 3) {
      to[0] = window0[f];
      to[1] = window1[f];
      to[2] = window2[f];
    }
  }
}

// Lines [from, to) of a subband times their c_k: Q28 to Q27.
inline void twiddle(int32_t* lines, uint32_t from, uint32_t to) {
  for (uint32_t k = from; k < to; ++k) lines[k] = high(lines[k], kImdctTwiddles[k]);
}

// The long IMDCT's first factor c_k on every line of subbands [0, n), with
// the alias butterflies between those subbands folded in: each butterfly
// gives its two lines already multiplied. Butterflies at the boundary
// above subband n - 1 would see only zeros there: the caller's n covers
// every line that is not zero, and 8 more.
[[gnu::noinline]] void alias_twiddle(int32_t* x, uint32_t n) {
  if (n == 0) return;
  twiddle(x, 0, 8);
  for (uint32_t sb = 0; sb < n; ++sb) twiddle(x + 18 * sb, 8, 10);
  twiddle(x + 18 * (n - 1), 10, 18);
  // Butterfly by butterfly, its four factors held across the boundaries.
  for (uint32_t i = 0; i < 8; ++i) {
    const int32_t k0 = kAliasTwiddles[i][0], k1 = kAliasTwiddles[i][1];
    const int32_t k2 = kAliasTwiddles[i][2], k3 = kAliasTwiddles[i][3];
    int32_t* below = x + 17 - i;  // line 17 - i of subband sb - 1
    int32_t* above = x + 18 + i;  // line i of subband sb
    for (uint32_t sb = 1; sb < n; ++sb, below += 18, above += 18) {
      const int32_t a = *below, b = *above;
      *below = high2(a, k0, b, k1);
      *above = high2(b, k2, a, k3);
    }
  }
}

// The DCT-II of 9, y_m = sum_k u_k cos(pi m (2k+1) / 18), in the format of
// u. Sums and differences of mirrored inputs give the even and the odd
// outputs; cos(pi / 9) = cos(2 pi / 9) + cos(4 pi / 9) (and cos(pi / 18) =
// cos(5 pi / 18) + cos(7 pi / 18)) leaves three products for each group of
// three outputs, cos(pi / 3) = 1/2 and cos(pi / 6) the rest: 8 in all.
// The factors are kCos18's, times 2^32: those from 1/2 up want their
// operand added back.
[[gnu::always_inline]] inline void dct2_9(const int32_t* u, int32_t* y) {
  auto big = [](int32_t v, uint32_t n) { return add(high(v, kCos18[n]), v); };
  const int32_t s0 = add(u[0], u[8]), s1 = add(u[1], u[7]);
  const int32_t s2 = add(u[2], u[6]), s3 = add(u[3], u[5]);
  const int32_t e0 = sub(u[0], u[8]), e1 = sub(u[1], u[7]);
  const int32_t e2 = sub(u[2], u[6]), e3 = sub(u[3], u[5]);
  const int32_t outer = add(add(s0, s2), s3), inner = add(s1, u[4]);
  const int32_t half = sub(s1 >> 1, u[4]);
  y[0] = add(outer, inner);
  y[6] = sub(outer >> 1, inner);
  const int32_t a = sub(s0, s3), b = sub(s0, s2);
  const int32_t m1 = high(a, kCos18[8]), m2 = big(b, 2), m3 = big(sub(a, b), 4);
  y[2] = add(add(m2, m3), half);
  y[4] = sub(sub(m2, m1), half);
  y[8] = sub(add(m1, m3), half);
  const int32_t c = add(e0, e2), d = add(e0, e3);
  const int32_t p = big(e1, 3);
  const int32_t n1 = high(c, kCos18[7]), n2 = big(d, 1), n3 = big(sub(c, d), 5);
  y[1] = add(add(n2, n3), p);
  y[5] = sub(sub(n2, n1), p);
  y[7] = sub(add(n1, n3), p);
  y[3] = big(sub(sub(e0, e2), e3), 3);
}

// The DCT-IV of 18 of the lines a_k = x_k c_k (Q27), d in Q27.
[[gnu::always_inline]] inline void dct4_18(const int32_t* a, int32_t* d) {
  int32_t sums[9], odd[9];
#pragma GCC unroll 9
  for (uint32_t k = 0; k < 9; ++k) {
    sums[k] = add(a[k], a[17 - k]);
    // The odd half's own first factor, Q27: for k < 6 the table holds it
    // less 1.
    const int32_t e = sub(a[k], a[17 - k]);
    odd[k] = k < 6 ? add(high(e, kImdctOddTwiddles[k]), e) : high(e, kImdctOddTwiddles[k]);
  }
  int32_t even[9], halves[9];
  dct2_9(sums, even);
  dct2_9(odd, halves);
  // Odd output o_m of 18 solves o_m + o_(m-1) = 2 y_m (y the DCT-II of the
  // odd half), the whole d_j + d_(j-1) = 2 Y_j.
  int32_t o = halves[0];
  int32_t last = even[0];
  d[0] = last;
#pragma GCC unroll 9
  for (uint32_t m = 0; m < 9; ++m) {
    if (m > 0) {
      o = sub(shl(halves[m], 1), o);
      last = sub(shl(even[m], 1), last);
      d[2 * m] = last;
    }
    last = sub(shl(o, 1), last);
    d[2 * m + 1] = last;
  }
}

// Output t of a subband, frequency inversion applied: in odd subbands
// every odd time slot changes sign.
template <bool kInvert>
inline int32_t slot(uint32_t t, int32_t value) {
  return kInvert && (t & 1) != 0 ? neg(value) : value;
}

// 36-point IMDCT of the 18 lines at `lines` (times c_k already, Q27)
// through `window` (kImdctWindows), overlapped: the first 18 outputs go
// back to `lines` with the last granule's overlap added, the second half
// becomes the next overlap.
template <bool kInvert>
[[gnu::noinline]] void imdct_long(int32_t* lines, const int32_t* window, int32_t* overlap) {
  int32_t d[18];
  dct4_18(lines, d);
  // Output i takes d_(i+9) for i < 9, d_(26-i) up to 26, d_(i-27) after.
#pragma GCC unroll 9
  for (uint32_t i = 0; i < 9; ++i) {
    lines[i] = slot<kInvert>(i, add(overlap[i], shl(high(d[i + 9], window[i]), 2)));
  }
#pragma GCC unroll 9
  for (uint32_t i = 9; i < 18; ++i) {
    lines[i] = slot<kInvert>(i, add(overlap[i], shl(high(d[26 - i], window[i]), 2)));
  }
#pragma GCC unroll 9
  for (uint32_t i = 18; i < 27; ++i) overlap[i - 18] = shl(high(d[26 - i], window[i]), 2);
#pragma GCC unroll 9
  for (uint32_t i = 27; i < 36; ++i) overlap[i - 18] = shl(high(d[i - 27], window[i]), 2);
}

// The DCT-IV of 6 of x_k = in[3 k] (Q28) into d (Q27): the first factor
// cos(pi (2k+1) / 24), a DCT-II of 3 of the sums, a DCT-IV of 3 of the
// differences (two of its products share cos(pi / 4) and cos(pi / 12) -
// cos(5 pi / 12) = cos(pi / 4) / 2), and the running difference.
[[gnu::always_inline]] inline void dct4_6(const int32_t* in, int32_t* d) {
  int32_t a[6];
#pragma GCC unroll 6
  for (uint32_t k = 0; k < 6; ++k) a[k] = high(in[3 * k], kImdctShortTwiddles[k]);
  const int32_t s0 = add(a[0], a[5]), s1 = add(a[1], a[4]), s2 = add(a[2], a[3]);
  const int32_t e0 = sub(a[0], a[5]), e1 = sub(a[1], a[4]), e2 = sub(a[2], a[3]);
  const int32_t y0 = add(add(s0, s2), s1);
  const int32_t y2 = shl(high(sub(s0, s2), kCos6[0]), 1);
  const int32_t y4 = sub(add(s0, s2) >> 1, s1);
  const int32_t p = high(add(e0, e2), kCos6[2]);
  const int32_t q = high(add(sub(e0, e2) >> 1, e1), kCos6[1]);
  const int32_t y1 = shl(add(p, q), 1), y5 = shl(sub(p, q), 1);
  const int32_t y3 = shl(high(sub(sub(e0, e1), e2), kCos6[1]), 1);
  d[0] = y0;
  d[1] = sub(shl(y1, 1), d[0]);
  d[2] = sub(shl(y2, 1), d[1]);
  d[3] = sub(shl(y3, 1), d[2]);
  d[4] = sub(shl(y4, 1), d[3]);
  d[5] = sub(shl(y5, 1), d[4]);
}

// Which d_j a 12-point IMDCT's output i takes: d_(i+3) for i < 3, d_(8-i)
// up to 8, d_(i-9) after.
inline int32_t short_index(uint32_t i) {
  return static_cast<int32_t>(i < 3 ? i + 3 : i < 9 ? 8 - i : i - 9);
}

// Three 12-point IMDCTs of the interleaved windows at `in` (window w's line
// k at 3 k + w), placed at 6 + 6 w of the 36 outputs; the first 18 go to
// `out` with the overlap added, the last 18 become the next overlap.
// Outputs 0..5 and 30..35 get no window.
template <bool kInvert>
[[gnu::noinline]] void imdct_short(const int32_t* in, int32_t* overlap, int32_t* out) {
  int32_t d[3][6];
  for (uint32_t w = 0; w < 3; ++w) dct4_6(in + w, d[w]);
  const int32_t* window = kImdctShortWindow;
  auto windowed = [&](uint32_t w, uint32_t i) { return high(d[w][short_index(i)], window[i]); };
  auto two = [&](uint32_t i) {  // window 0's value 6 + i and window 1's i
    return high2(d[0][short_index(6 + i)], window[6 + i], d[1][short_index(i)], window[i]);
  };
#pragma GCC unroll 6
  for (uint32_t t = 0; t < 6; ++t) out[t] = slot<kInvert>(t, overlap[t]);
#pragma GCC unroll 6
  for (uint32_t t = 6; t < 12; ++t) {
    out[t] = slot<kInvert>(t, add(overlap[t], shl(windowed(0, t - 6), 2)));
  }
#pragma GCC unroll 6
  for (uint32_t t = 12; t < 18; ++t) {
    out[t] = slot<kInvert>(t, add(overlap[t], shl(two(t - 12), 2)));
  }
#pragma GCC unroll 6
  for (uint32_t t = 0; t < 6; ++t) {
    overlap[t] =
        shl(high2(d[1][short_index(6 + t)], window[6 + t], d[2][short_index(t)], window[t]), 2);
  }
#pragma GCC unroll 6
  for (uint32_t t = 6; t < 12; ++t) overlap[t] = shl(windowed(2, t), 2);
#pragma GCC unroll 6
  for (uint32_t t = 12; t < 18; ++t) overlap[t] = 0;
}

// A subband without lines: its output is the overlap of the granule
// before, which then ends.
template <bool kInvert>
[[gnu::noinline]] void carry(int32_t* overlap, int32_t* out) {
#pragma GCC unroll 18
  for (uint32_t t = 0; t < 18; ++t) {
    out[t] = slot<kInvert>(t, overlap[t]);
    overlap[t] = 0;
  }
}

}  // namespace

void hybrid_filterbank(State& st, const GranuleChannel& g, const BandEdges& edges,
                       uint32_t nonzero) {
  int32_t* x = st.spectrum[0];
  const bool short_blocks = g.block_type == 2;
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
  // Long subbands: all of them, or the two of a mixed short block, which
  // have alias reduction only between each other. The two lowest of a
  // mixed block of any type take the normal window.
  uint32_t long_bands = active;
  if (short_blocks) {
    long_bands = g.mixed ? 2 : 0;
    reorder(x, st.spectrum[1], edges, g.mixed ? 3 : 0, 18 * long_bands, 18 * active);
  }
  alias_twiddle(x, long_bands);
  const int32_t* window = kImdctWindows[g.block_type == 1 ? 1 : g.block_type == 3 ? 2 : 0];
  for (uint32_t sb = 0; sb < long_bands; ++sb) {
    const int32_t* w = g.mixed && sb < 2 ? kImdctWindows[0] : window;
#if defined(PLINKOR_HANDSET)
    imdct_long_arm(x + 18 * sb, w, st.overlap[sb], sb & 1);
#else
    if ((sb & 1) != 0) {
      imdct_long<true>(x + 18 * sb, w, st.overlap[sb]);
    } else {
      imdct_long<false>(x + 18 * sb, w, st.overlap[sb]);
    }
#endif
  }
  for (uint32_t sb = long_bands; sb < active; ++sb) {
    const int32_t* lines = st.spectrum[1] + 18 * sb;
#if defined(PLINKOR_HANDSET)
    imdct_short_arm(lines, st.overlap[sb], x + 18 * sb, sb & 1);
#else
    if ((sb & 1) != 0) {
      imdct_short<true>(lines, st.overlap[sb], x + 18 * sb);
    } else {
      imdct_short<false>(lines, st.overlap[sb], x + 18 * sb);
    }
#endif
  }
  for (uint32_t sb = active; sb < 32; ++sb) {
    if ((sb & 1) != 0) {
      carry<true>(st.overlap[sb], x + 18 * sb);
    } else {
      carry<false>(st.overlap[sb], x + 18 * sb);
    }
  }
}

void synthesise_granule(State& st, const GranuleChannel& g, const BandEdges& edges,
                        uint32_t nonzero, int16_t* output, uint32_t channels) {
  hybrid_filterbank(st, g, edges, nonzero);
  const int32_t* x = st.spectrum[0];
  for (uint32_t t = 0; t < 18; ++t) {
    synthesise_slot(st, x + t, output + 32 * channels * t, channels);
  }
}

}  // namespace layer3
