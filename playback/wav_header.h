// The 60-byte IMA ADPCM WAVE header in front of the in-memory image and of a
// rip file.
#pragma once

#include <cstdint>

constexpr uint32_t kWavHeaderSize = 60;
constexpr uint32_t kWavRateOffset = 24;      // sample rate, Hz
constexpr uint32_t kWavByteRateOffset = 28;  // bytes per second
constexpr uint32_t kWavRiffSizeOffset = 4;
constexpr uint32_t kWavSampleLengthOffset = 48;
constexpr uint32_t kWavDataSizeOffset = 56;

// The header template; nothing writes into it, its users copy it.
extern const uint8_t WavHdr[kWavHeaderSize];
