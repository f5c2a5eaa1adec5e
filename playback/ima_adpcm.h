// The IMA ADPCM block encoder: 505 samples into one 256-byte block.
#pragma once

#include <cstdint>

constexpr uint32_t kBlockBytes = 256;
constexpr uint32_t kBlockSamples = 505;  // coded per block
constexpr uint32_t kBlockTaken = 506;    // taken from the source per block

// Encodes samples[0..504] into the 256 bytes at `block`, carrying ima_step on.
void ImaCodeBlock(const int16_t* samples, uint8_t* block);
