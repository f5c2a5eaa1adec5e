// The polyphase filterbank against its textbook form in double precision:
// the 64 matrixed values V_i = sum_k S_k cos((16 + i)(2k + 1) pi / 64)
// shifted into a 1024-value FIFO, and each output the sum over i = 0..7 of
// V[128 i + j] D[64 i + j] + V[128 i + 96 + j] D[64 i + 32 + j]. The window
// D is read back out of kPolyphaseWindow by its stated layout and checked
// against values and symmetries of the standard's window first.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "layer3/decoder.h"
#include "layer3/polyphase.h"
#include "layer3/tables.h"

namespace {

// D[i] * 65536 from kPolyphaseWindow (tables.h): row 0 holds (-1)^p
// D[32 p] at p = 0..15, row j = 1..15 the pairs ((-1)^p D[32 p + j], -D[32 p
// + 32 - j]), row 16 (-1)^p D[32 p + 16] at the odd p; each twice over.
// D[32 p + 16] at even p meets only V[16] = 0 and is left out: 0 here.
std::vector<double> window_of_the_table() {
  std::vector<double> d(512, 0.0);
  auto sign = [](uint32_t p) { return p % 2 == 0 ? 1.0 : -1.0; };
  for (uint32_t p = 0; p < 16; ++p) {
    EXPECT_EQ(layer3::kPolyphaseWindow[p], layer3::kPolyphaseWindow[p + 16]) << p;
    d[32 * p] = sign(p) * layer3::kPolyphaseWindow[p];
    for (uint32_t j = 1; j < 16; ++j) {
      const int32_t* row = layer3::kPolyphaseWindow + 32 + 64 * (j - 1);
      EXPECT_EQ(row[2 * p], row[2 * p + 32]) << j << " " << p;
      EXPECT_EQ(row[2 * p + 1], row[2 * p + 33]) << j << " " << p;
      d[32 * p + j] = sign(p) * row[2 * p];
      d[32 * p + 32 - j] = -row[2 * p + 1];
    }
  }
  const int32_t* middle = layer3::kPolyphaseWindow + 992;
  for (uint32_t m = 0; m < 8; ++m) {
    EXPECT_EQ(middle[m], middle[m + 8]) << m;
    d[32 * (2 * m + 1) + 16] = -middle[m];
  }
  return d;
}

TEST(PolyphaseWindow, IsTheStandardsWindow) {
  const std::vector<double> d = window_of_the_table();
  // D[0] = 0, D[256] = 1.144989014, D[1] = -0.000015259, D[64] = 0.003250122.
  EXPECT_EQ(d[0], 0.0);
  EXPECT_EQ(d[256], 75038.0);
  EXPECT_EQ(d[1], -1.0);
  EXPECT_EQ(d[64], 213.0);
  // D[512 - i] = -D[i], but at the multiples of 64, where it is +D[i].
  auto missing = [](uint32_t i) { return i % 32 == 16 && (i / 32) % 2 == 0; };
  for (uint32_t i = 1; i < 512; ++i) {
    if (missing(i) || missing(512 - i)) continue;
    const double mirrored = i % 64 == 0 ? d[i] : -d[i];
    EXPECT_EQ(d[512 - i], mirrored) << i;
  }
}

// The textbook filterbank, one slot of 32 subband samples (Q28) into 32
// samples rounded to 16 bits and clamped.
class Textbook {
 public:
  explicit Textbook(std::vector<double> window) : d_(std::move(window)), v_(1024, 0.0) {}

  std::vector<int> slot(const int32_t* s) {
    for (uint32_t i = 1023; i >= 64; --i) v_[i] = v_[i - 64];
    for (uint32_t i = 0; i < 64; ++i) {
      double sum = 0;
      for (uint32_t k = 0; k < 32; ++k) {
        sum += s[k] * std::cos((16.0 + i) * (2.0 * k + 1) * std::numbers::pi / 64);
      }
      v_[i] = sum;
    }
    std::vector<int> out(32);
    for (uint32_t j = 0; j < 32; ++j) {
      double sum = 0;
      for (uint32_t i = 0; i < 8; ++i) {
        sum += v_[128 * i + j] * d_[64 * i + j] + v_[128 * i + 96 + j] * d_[64 * i + 32 + j];
      }
      // Q28 times D * 65536: 2^29 is one step of the 16-bit output.
      const double sample = std::round(sum / (1 << 29));
      out[j] = static_cast<int>(std::fmin(32767.0, std::fmax(-32768.0, sample)));
    }
    return out;
  }

 private:
  std::vector<double> d_;
  std::vector<double> v_;
};

struct Case {
  const char* name;
  uint32_t channels;
  int32_t amplitude;  // of the subband samples, Q28 (1.0 is 2^28)
  uint32_t subbands;  // those that carry them, from 0; the rest 0
};

class Filterbank : public ::testing::TestWithParam<Case> {};

// 80 slots, five times round the rings, of random subband samples: every
// output within 1 LSB of the textbook's (the matrixing's fixed-point
// rounding apart), written `channels` times and nothing past the slot.
TEST_P(Filterbank, MatchesTheTextbookFilterbank) {
  const Case c = GetParam();
  auto state = std::make_unique<layer3::State>();
  layer3::reset(*state);
  Textbook textbook(window_of_the_table());
  std::mt19937 random(12345);
  std::uniform_int_distribution<int32_t> sample(-c.amplitude, c.amplitude);
  std::vector<int32_t> subbands(18 * 32);
  int worst = 0;
  uint32_t clamped = 0;
  for (uint32_t t = 0; t < 80; ++t) {
    // synthesise_slot reads subband k's sample at 18 k.
    for (auto& value : subbands) value = 0x5A5A5A5A;
    int32_t s[32];
    for (uint32_t k = 0; k < 32; ++k) subbands[18 * k] = s[k] = k < c.subbands ? sample(random) : 0;
    std::vector<int16_t> output(32 * c.channels + 8, 0x1234);
    layer3::synthesise_slot(*state, subbands.data(), output.data(), c.channels);
    const std::vector<int> want = textbook.slot(s);
    for (uint32_t j = 0; j < 32; ++j) {
      const int got = output[c.channels * j];
      worst = std::max(worst, std::abs(got - want[j]));
      EXPECT_LE(std::abs(got - want[j]), 1) << "slot " << t << " output " << j;
      if (std::abs(want[j]) >= 32767) ++clamped;
      for (uint32_t ch = 1; ch < c.channels; ++ch) {
        EXPECT_EQ(output[c.channels * j + ch], got) << "slot " << t << " output " << j;
      }
    }
    for (uint32_t i = 32 * c.channels; i < output.size(); ++i) EXPECT_EQ(output[i], 0x1234) << i;
  }
  if (c.amplitude > (1 << 28)) {
    EXPECT_GT(clamped, 0u) << "the loud case should reach the clamp";
  }
  RecordProperty("worst_lsb", worst);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, Filterbank,
    ::testing::Values(Case{"Mono", 1, 1 << 26, 32}, Case{"Stereo", 2, 1 << 26, 32},
                      Case{"Quiet", 1, 1 << 12, 32}, Case{"LoudBass", 1, 1 << 28, 1},
                      Case{"LoudEnoughToClamp", 2, 3 << 27, 1}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
