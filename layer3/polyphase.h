// The polyphase synthesis filterbank of channel 0: matrixing into the
// synthesis buffer and windowing into output samples.
#pragma once

#include <cstdint>

#include "layer3/decoder.h"

namespace layer3 {

// One time slot: the 32 subband samples at x[18 k], k = 0..31, into 32
// samples at `output`, each written `channels` (1 or 2) times.
void synthesise_slot(State& state, const int32_t* x, int16_t* output, uint32_t channels);

}  // namespace layer3
