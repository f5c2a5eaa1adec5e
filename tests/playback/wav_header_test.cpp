// The header template byte for byte, and what a copy may change.
#include "playback/wav_header.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "firmware/timer.h"
#include "host/firmware/firmware.h"
#include "playback/output.h"
#include "shell/state.h"
#include "tests/support/player_state.h"

namespace {

// The template as tools read it: chunk tags as text, numbers little-endian.
const std::array<uint8_t, kWavHeaderSize> kTemplate = {
    'R',  'I',  'F',  'F',  0x34, 0x4D, 0x4B, 0x00, 'W',  'A',  'V',  'E',  'f',  'm',  't',
    ' ',  0x14, 0x00, 0x00, 0x00, 0x11, 0x00, 0x01, 0x00, 0x80, 0x3E, 0x00, 0x00, 0xAE, 0x1F,
    0x00, 0x00, 0x00, 0x01, 0x04, 0x00, 0x02, 0x00, 0xF9, 0x01, 'f',  'a',  'c',  't',  0x04,
    0x00, 0x00, 0x00, 0x00, 0x89, 0x94, 0x00, 'd',  'a',  't',  'a',  0x00, 0x4D, 0x4B, 0x00,
};

TEST(WavHeader, HoldsTheTemplateBytes) {
  for (uint32_t i = 0; i < kWavHeaderSize; ++i) EXPECT_EQ(WavHdr[i], kTemplate[i]) << "byte " << i;
}

// The image that playback starts: the template with the track's rate, or
// with the template's own rate while no track has ever opened (rate 0).
struct Case {
  const char* name;
  uint32_t samplerate;
  std::array<uint8_t, 4> rate_bytes;
};

const Case kCases[] = {
    {"Rate44100", 44100, {0x44, 0xAC, 0x00, 0x00}},
    {"Rate8000", 8000, {0x40, 0x1F, 0x00, 0x00}},
    {"NoTrackYetKeepsTheTemplateRate", 0, {0x80, 0x3E, 0x00, 0x00}},
};

class ImageHeader : public ::testing::TestWithParam<Case> {};

TEST_P(ImageHeader, DiffersFromTheTemplateInTheRateBytesOnly) {
  host::fw::boot(host::fw::Config{});
  plinkor::test::ResetPlayerState();
  AudioInit();
  samplerate = GetParam().samplerate;  // no track open: the fill is silence
  AudioStart();
  for (uint32_t i = 0; i < kWavHeaderSize; ++i) {
    const bool rate_byte = i >= kWavRateOffset && i < kWavRateOffset + 4;
    EXPECT_EQ(ima1[i], rate_byte ? GetParam().rate_bytes[i - kWavRateOffset] : kTemplate[i])
        << "byte " << i;
  }
  fw_timer_stop(&timer);
  AudioTerminate();
  TickPending = 0;
}

INSTANTIATE_TEST_SUITE_P(Rates, ImageHeader, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
