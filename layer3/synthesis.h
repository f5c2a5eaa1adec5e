// The left channel's way from spectrum to samples: short-block reordering,
// alias reduction, IMDCT with overlap, frequency inversion, and the
// polyphase synthesis filterbank (polyphase.h).
#pragma once

#include <cstdint>

#include "layer3/decoder.h"
#include "layer3/tables.h"

namespace layer3 {

// Turns channel 0's spectrum of one granule (every line from `nonzero` on
// zero) into its 32 subbands' 18 time slots, in place: subband sb's slot t
// at spectrum[0][18 sb + t], Q28. Channel 1's spectrum serves as scratch.
void hybrid_filterbank(State& state, const GranuleChannel& granule, const BandEdges& edges,
                       uint32_t nonzero);

// The hybrid filterbank and then the polyphase filterbank: 576 samples at
// `output`, each written `channels` times.
void synthesise_granule(State& state, const GranuleChannel& granule, const BandEdges& edges,
                        uint32_t nonzero, int16_t* output, uint32_t channels);

}  // namespace layer3
