// The rip: the start of the current track as an IMA ADPCM WAVE file beside it.
#pragma once

#include <cstdint>

// The rip dialog's keys.
int32_t RipKeys(int32_t key);
// The rip itself, run in the firmware's run-later process.
void RipToFile(int32_t argument);
