#include "layer3/polyphase.h"

#include "layer3/fixed.h"
#include "layer3/tables.h"

namespace layer3 {
namespace {

// Output j, written `channels` times.
void put(int16_t* output, uint32_t channels, uint32_t j, int16_t sample) {
  if (channels == 2) {
    output[2 * j] = sample;
    output[2 * j + 1] = sample;
  } else {
    output[j] = sample;
  }
}

int16_t to_sample(int64_t q44) {
  const int64_t v = (q44 + (int64_t{1} << 28)) >> 29;
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

// The DCT-II of N (a power of two, 2..16), in place: A_j = sum_k x_k
// cos(pi j (2k+1) / 2N). The even outputs are the DCT-II of N/2 of the sums
// x_k + x_(N-1-k), the odd ones the DCT-IV of N/2 of the differences: with
// c_k = cos(pi (2k+1) / 2N), 2 cos(a) cos(2j a) = cos((2j+1) a) + cos((2j-1)
// a) makes the DCT-II of the differences times c_k equal to (d_j +
// d_(j-1)) / 2 (d_(-1) = d_0), undone by a running difference. `twiddles`
// holds c_k for N/2, then those of the halves below. As the factors are at
// most 1, no value on the way grows past twice the DCT's own outputs, and
// the doubled one only meets a difference, which wraps back (decoder.h).
// Inlined down to 2 points, so that the compiler keeps the small ones'
// values in registers.
template <uint32_t N>
[[gnu::always_inline]] inline void dct2(int32_t* x, const int32_t* twiddles) {
  constexpr uint32_t kHalf = N / 2;
  int32_t sums[kHalf], differences[kHalf];
#pragma GCC unroll 16
  for (uint32_t k = 0; k < kHalf; ++k) {
    sums[k] = add(x[k], x[N - 1 - k]);
    differences[k] = mul31(sub(x[k], x[N - 1 - k]), twiddles[k]);
  }
  dct2<kHalf>(sums, twiddles + kHalf);
  dct2<kHalf>(differences, twiddles + kHalf);
  int32_t odd = differences[0];
  x[0] = sums[0];
  x[1] = odd;
#pragma GCC unroll 16
  for (uint32_t m = 1; m < kHalf; ++m) {
    odd = sub(add(differences[m], differences[m]), odd);
    x[2 * m] = sums[m];
    x[2 * m + 1] = odd;
  }
}

template <>
[[gnu::always_inline]] inline void dct2<2>(int32_t* x, const int32_t*) {
  const int32_t a = x[0], b = x[1];
  x[0] = add(a, b);
  x[1] = mul31(sub(a, b), kCosQuarterPi);
}

// The two halves of the matrixing's DCT of 32, a call each.
[[gnu::noinline]] void dct2_16(int32_t* x) {
  dct2<16>(x, kDctTwiddles + 16);
}

}  // namespace

// The outputs of the 15 rows of pairs (see synthesise_slot): row j's 16
// values at rings + 16 (j - 1), its window at window + 64 (j - 1). The
// handset runs polyphase_arm.S instead, the same sums bit for bit.
void window_pairs(const int32_t* rings, const int32_t* window, int16_t* output, uint32_t channels);

#ifndef PLINKOR_HANDSET
void window_pairs(const int32_t* rings, const int32_t* window, int16_t* output, uint32_t channels) {
  for (uint32_t j = 1; j < 16; ++j) {
    const int32_t* ring = rings + (j - 1) * 16;
    const int32_t* w = window + (j - 1) * 64;
    int64_t sum = 0, mirrored = 0;
#pragma GCC unroll 16
    for (uint32_t i = 0; i < 16; ++i) {
      sum += int64_t{ring[i]} * w[2 * i];
      mirrored += int64_t{ring[i]} * w[2 * i + 1];
    }
    put(output, channels, j, to_sample(sum));
    put(output, channels, 32 - j, to_sample(mirrored));
  }
}
#endif

void synthesise_slot(State& st, const int32_t* x, int16_t* output, uint32_t channels) {
  // Matrixing: the 64 values V_i = sum_k S_k cos((16 + i)(2k + 1) pi / 64)
  // are the DCT A_j = sum_k S_k cos(j (2k + 1) pi / 64) at j = i + 16,
  // which the cosine's symmetries fold back into 0..31: V_0..15 = A_16..31,
  // V_16 = 0, V_17..47 = -A_31..-A_1, V_48..63 = -A_0..-A_15.
  //
  // Windowing: output j sums, over the last 16 blocks of V (age p = 0 the
  // newest), V[j] of the blocks of even age and V[32 + j] of those of odd
  // age, times D[32 p + j]. Folded as above, outputs j and 32 - j (j =
  // 1..15) read the same value of each block: A_(16+j) at an even age,
  // -A_(16-j) at an odd one, negated for output 32 - j at an even age. So
  // `v` keeps, per j, a ring of the 16 values the next slot reads, with the
  // signs in the window (kPolyphaseWindow): A_(16+j) of the blocks of one
  // parity and A_(16-j) of the others, in two rings, one for each parity of
  // the slot. Output 0 reads A_16 at every age, output 16 A_0 at the odd
  // ages only.
  st.v_start = (st.v_start - 1) & 15;
  const uint32_t n = st.v_start;  // the newest block's place in each ring
  const uint32_t even = n & 1;    // the ring of the rows that this slot reads
  int32_t* rings = st.v;
  int32_t* first = rings + 480;   // A_16, for output 0
  int32_t* middle = rings + 496;  // A_0, for output 16: two rings of 8 by parity

  // The DCT of 32 as dct2 takes it apart (its sums' DCT gives A_2m, its
  // differences' the running difference A_(2m+1)), each A_j stored straight
  // into its ring: row 16 - j of the odd-age rings below 16, row j - 16 of
  // the even-age ones above.
  int32_t sums[16], differences[16];
#pragma GCC unroll 16
  for (uint32_t k = 0; k < 16; ++k) {
    const int32_t low = x[18 * k], high = x[18 * (31 - k)];
    sums[k] = add(low, high);
    differences[k] = mul31(sub(low, high), kDctTwiddles[k]);
  }
  dct2_16(sums);
  dct2_16(differences);
  // Row r (1..15) of the rings of the blocks of odd and of even age.
  auto odd_row = [&](uint32_t r) -> int32_t& { return rings[((even ^ 1) * 15 + r - 1) * 16 + n]; };
  auto even_row = [&](uint32_t r) -> int32_t& { return rings[(even * 15 + r - 1) * 16 + n]; };
  int32_t odd = differences[0];
  middle[even * 8 + (n >> 1)] = sums[0];
  odd_row(15) = odd;
#pragma GCC unroll 8
  for (uint32_t m = 1; m < 8; ++m) {
    odd = sub(add(differences[m], differences[m]), odd);
    odd_row(16 - 2 * m) = sums[m];
    odd_row(15 - 2 * m) = odd;
  }
  odd = sub(add(differences[8], differences[8]), odd);
  first[n] = sums[8];
  even_row(1) = odd;
#pragma GCC unroll 8
  for (uint32_t m = 9; m < 16; ++m) {
    odd = sub(add(differences[m], differences[m]), odd);
    even_row(2 * m - 16) = sums[m];
    even_row(2 * m - 15) = odd;
  }

  // Each ring read from its start: its value i has age (i - n) mod 16, whose
  // window values stand at `offset` + i in the rows, which hold them twice.
  const uint32_t offset = (16 - n) & 15;
  {
    const int32_t* w = kPolyphaseWindow + offset;
    int64_t sum = 0;
#pragma GCC unroll 16
    for (uint32_t i = 0; i < 16; ++i) sum += int64_t{first[i]} * w[i];
    put(output, channels, 0, to_sample(sum));
  }
  window_pairs(rings + even * 240, kPolyphaseWindow + 32 + 2 * offset, output, channels);
  {
    const int32_t* ring = middle + (even ^ 1) * 8;
    const int32_t* w = kPolyphaseWindow + 992 + (offset >> 1);
    int64_t sum = 0;
#pragma GCC unroll 8
    for (uint32_t m = 0; m < 8; ++m) sum += int64_t{ring[m]} * w[m];
    put(output, channels, 16, to_sample(sum));
  }
}

}  // namespace layer3
