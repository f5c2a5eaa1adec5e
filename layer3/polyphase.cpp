#include "layer3/polyphase.h"

#include "layer3/fixed.h"
#include "layer3/tables.h"

namespace layer3 {
namespace {

int16_t to_sample(int64_t q44) {
  const int64_t v = (q44 + (int64_t{1} << 28)) >> 29;
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

// The DCT-II of N (a power of two, 2..32), in place: A_j = sum_k x_k
// cos(pi j (2k+1) / 2N). The even outputs are the DCT-II of N/2 of the sums
// x_k + x_(N-1-k), the odd ones the DCT-IV of N/2 of the differences,
// which (as in dct4_18) is a DCT-II of the differences times t_k = 2 cos(pi
// (2k+1) / 2N) followed by a running difference. `twiddles` holds t_k for
// N/2, then those of the halves below.
template <uint32_t N>
void dct2(int32_t* x, const int32_t* twiddles) {
  constexpr uint32_t kHalf = N / 2;
  int32_t sums[kHalf], differences[kHalf];
#pragma GCC unroll 16
  for (uint32_t k = 0; k < kHalf; ++k) {
    sums[k] = add(x[k], x[N - 1 - k]);
    differences[k] = mul30(sub(x[k], x[N - 1 - k]), twiddles[k]);
  }
  dct2<kHalf>(sums, twiddles + kHalf);
  dct2<kHalf>(differences, twiddles + kHalf);
  int32_t odd = differences[0] >> 1;
  x[0] = sums[0];
  x[1] = odd;
#pragma GCC unroll 16
  for (uint32_t m = 1; m < kHalf; ++m) {
    odd = sub(differences[m], odd);
    x[2 * m] = sums[m];
    x[2 * m + 1] = odd;
  }
}

template <>
void dct2<2>(int32_t* x, const int32_t*) {
  const int32_t a = x[0], b = x[1];
  x[0] = add(a, b);
  x[1] = mul31(sub(a, b), kCosQuarterPi);
}

}  // namespace

void synthesise_slot(State& st, const int32_t* x, int16_t* output, uint32_t channels) {
  // Matrixing: V_i = sum_k S_k cos((16 + i)(2k + 1) pi / 64) is the DCT
  // A_j = sum_k S_k cos(j (2k + 1) pi / 64) at j = i + 16, which the
  // cosine's symmetries fold back into 0..31.
  int32_t* a = st.matrixing;
  for (uint32_t k = 0; k < 32; ++k) a[k] = x[18 * k];
  dct2<32>(a, kDctTwiddles);
  st.v_start = (st.v_start - 64) & 1023;
  const uint32_t base = st.v_start;
  // Each block of 64 goes in twice, at base and base + 1024, so that the
  // windowing reads V[base + n] for n up to 1023 without wrapping.
  int32_t* v = st.v + base;
  for (uint32_t i = 0; i < 16; ++i) v[i] = a[16 + i];
  v[16] = 0;
  for (uint32_t i = 17; i < 48; ++i) v[i] = neg(a[48 - i]);
  for (uint32_t i = 48; i < 64; ++i) v[i] = neg(a[i - 48]);
  for (uint32_t i = 0; i < 64; ++i) v[1024 + i] = v[i];
  // Windowing: S_j = sum over i = 0..7 of V[128 i + j] D[64 i + j] and
  // V[128 i + 96 + j] D[64 i + 32 + j].
  for (uint32_t j = 0; j < 32; ++j) {
    const int32_t* in = v + j;
    const int32_t* d = kSynthesisWindow + j;
    int64_t sum = 0;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < 8; ++i) {
      sum += int64_t{in[128 * i]} * d[64 * i];
      sum += int64_t{in[128 * i + 96]} * d[64 * i + 32];
    }
    const int16_t sample = to_sample(sum);
    for (uint32_t c = 0; c < channels; ++c) output[channels * j + c] = sample;
  }
}

}  // namespace layer3
