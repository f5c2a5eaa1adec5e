// The hybrid filterbank (reordering, alias reduction, IMDCT, overlap,
// frequency inversion) against a model in doubles written straight from
// the standard's formulas: granules of every block type in a row, with few
// and many lines, so the overlap carries across block types and into
// subbands without lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "layer3/decoder.h"
#include "layer3/synthesis.h"
#include "layer3/tables.h"

namespace {

constexpr double kQ28 = 268435456.0;

struct Granule {
  int block_type;
  bool mixed;
  uint32_t nonzero;  // lines from here on are zero
};

// The standard's window of a long block type, value i of 36.
double long_window(int block_type, int i) {
  const double sine = std::sin(M_PI / 36 * (i + 0.5));
  if (block_type == 1) {
    if (i < 18) return sine;
    if (i < 24) return 1;
    if (i < 30) return std::sin(M_PI / 12 * (i - 18 + 0.5));
    return 0;
  }
  if (block_type == 3) {
    if (i < 6) return 0;
    if (i < 12) return std::sin(M_PI / 12 * (i - 6 + 0.5));
    if (i < 18) return 1;
  }
  return sine;
}

struct Model {
  double overlap[32][18] = {};

  // One granule's lines (as the decoder holds them: short bands window
  // after window) into the subbands' 18 time slots, subband major.
  void run(const double* lines, const Granule& g, const layer3::BandEdges& edges, double* out) {
    const bool short_blocks = g.block_type == 2;
    const int long_subbands = !short_blocks ? 32 : g.mixed ? 2 : 0;
    double x[576];
    std::copy(lines, lines + 576, x);
    // Alias reduction between long subbands.
    const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int sb = 1; sb < long_subbands; ++sb) {
      for (int i = 0; i < 8; ++i) {
        const double cs = 1 / std::sqrt(1 + c[i] * c[i]), ca = c[i] * cs;
        const double a = x[18 * sb - 1 - i], b = x[18 * sb + i];
        x[18 * sb - 1 - i] = a * cs - b * ca;
        x[18 * sb + i] = b * cs + a * ca;
      }
    }
    for (int sb = 0; sb < 32; ++sb) {
      double z[36] = {};
      if (sb < long_subbands) {
        // The two lowest subbands of a mixed block take the normal window.
        const int type = short_blocks || (g.mixed && sb < 2) ? 0 : g.block_type;
        for (int i = 0; i < 36; ++i) {
          double sum = 0;
          for (int k = 0; k < 18; ++k) {
            sum += x[18 * sb + k] * std::cos(M_PI / 72 * (2 * i + 19) * (2 * k + 1));
          }
          z[i] = sum * long_window(type, i);
        }
      } else {
        for (int w = 0; w < 3; ++w) {
          for (int i = 0; i < 12; ++i) {
            double sum = 0;
            for (int k = 0; k < 6; ++k) {
              // Window w's line 6 sb + k, found in its band.
              const int line = 6 * sb + k;
              int sfb = 0;
              while (edges.short_edges[sfb + 1] <= line) ++sfb;
              const int start = edges.short_edges[sfb];
              const int width = edges.short_edges[sfb + 1] - start;
              const double value = x[3 * start + w * width + line - start];
              sum += value * std::cos(M_PI / 24 * (2 * i + 7) * (2 * k + 1));
            }
            z[6 + 6 * w + i] += sum * std::sin(M_PI / 12 * (i + 0.5));
          }
        }
      }
      for (int t = 0; t < 18; ++t) {
        double v = z[t] + overlap[sb][t];
        overlap[sb][t] = z[18 + t];
        if (sb % 2 == 1 && t % 2 == 1) v = -v;
        out[18 * sb + t] = v;
      }
    }
  }
};

struct Case {
  const char* name;
  int rate_slot;
  double amplitude;  // lines drawn from [-amplitude, amplitude]
  std::vector<Granule> granules;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class HybridFilterbank : public ::testing::TestWithParam<Case> {};

TEST_P(HybridFilterbank, MatchesTheFormulas) {
  const Case& c = GetParam();
  const layer3::BandEdges& edges = layer3::kBandEdges[c.rate_slot];
  auto state = std::make_unique<layer3::State>();
  layer3::reset(*state);
  Model model;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-c.amplitude, c.amplitude);
  double worst = 0;
  for (const Granule& g : c.granules) {
    double lines[576];
    for (uint32_t k = 0; k < 576; ++k) {
      const auto fixed =
          k < g.nonzero ? static_cast<int32_t>(std::lround(value(random) * kQ28)) : 0;
      state->spectrum[0][k] = fixed;
      state->spectrum[1][k] = static_cast<int32_t>(random());  // scratch: must not matter
      lines[k] = fixed / kQ28;
    }
    layer3::GranuleChannel granule{};
    granule.block_type = static_cast<uint8_t>(g.block_type);
    granule.mixed = g.mixed;
    layer3::hybrid_filterbank(*state, granule, edges, g.nonzero);
    double want[576];
    model.run(lines, g, edges, want);
    for (uint32_t i = 0; i < 576; ++i) {
      worst = std::max(worst, std::abs(state->spectrum[0][i] / kQ28 - want[i]));
    }
  }
  std::printf("%-24s worst error %.2e of full scale\n", c.name, worst);
  // Far below the 2^-15 of a 16-bit output sample.
  EXPECT_LT(worst, std::ldexp(1.0, -20));
}

const Case kCases[] = {
    {"long", 0, 0.5, {{0, false, 576}, {0, false, 576}, {0, false, 576}}},
    {"start_short_stop",
     0,
     0.5,
     {{1, false, 576}, {2, false, 576}, {3, false, 576}, {0, false, 576}}},
    {"short_in_a_row", 1, 0.5, {{2, false, 576}, {2, false, 576}, {2, false, 576}}},
    {"mixed", 0, 0.5, {{1, false, 576}, {2, true, 576}, {2, true, 300}, {3, false, 576}}},
    {"mixed_start_stop", 0, 0.5, {{1, true, 576}, {2, true, 576}, {3, true, 576}, {0, false, 576}}},
    {"fewer_lines", 0, 0.5, {{0, false, 576}, {0, false, 100}, {0, false, 19}, {0, false, 0}}},
    {"short_fewer_lines", 1, 0.5, {{2, false, 576}, {2, false, 50}, {2, false, 1}, {2, false, 0}}},
    {"mixed_fewer_lines", 0, 0.5, {{2, true, 576}, {2, true, 20}, {2, true, 0}, {0, false, 10}}},
    {"loud", 0, 1.0, {{0, false, 576}, {2, false, 576}, {1, false, 576}, {3, false, 576}}},
};

std::string case_name(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Granules, HybridFilterbank, ::testing::ValuesIn(kCases), case_name);

}  // namespace
