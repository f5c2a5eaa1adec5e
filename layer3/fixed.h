// Fixed-point arithmetic shared by the decoder's transforms.
#pragma once

#include <cstdint>

namespace layer3 {

// Products of Q28 values with Q31 constants, summed with wraparound (see
// decoder.h) and rounded back to Q28.
struct Sum {
  uint64_t acc = uint64_t{1} << 30;
  void add(int32_t a, int32_t b) { acc += static_cast<uint64_t>(int64_t{a} * b); }
  int32_t q28() const { return static_cast<int32_t>(static_cast<int64_t>(acc) >> 31); }
};

// a * b >> 31 (and >> 30, mul30) from the high word of the 64-bit product
// alone (one SMULL on the handset): the low bits dropped are below 2^-26
// of full scale, far under the output's 2^-15.
inline int32_t high(int32_t a, int32_t b) {
  return static_cast<int32_t>((int64_t{a} * b) >> 32);
}
inline int32_t mul31(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(high(a, b)) << 1);
}

inline int32_t mul30(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(high(a, b)) << 2);
}

// Sums and differences with wraparound: see decoder.h.
inline int32_t add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t neg(int32_t a) {
  return sub(0, a);
}

}  // namespace layer3
