// The rip: the start of the current track as an IMA ADPCM WAVE file beside it.
#pragma once

#include <cstdint>

#include "shell/state.h"

// A unit of the rip: 32 blocks, 8192 bytes of the file.
constexpr uint32_t kRipUnitBlocks = 32;
constexpr uint32_t kRipUnitBytes = 8192;
// The rip dialog's range of units.
constexpr int8_t kRipLenMin = 5;
constexpr int8_t kRipLenMax = 127;
// The longest track path for which "<path>.wav" fits the 256-byte path buffer.
constexpr uint32_t kRipPathMax = 251;

// The one test for every part that would start playback or a rip: true while
// a rip is handed over or running.
inline bool RipOwnsTrack() {
  return LoadByte(RipBusy) != 0;
}

// The rip itself, run in the firmware's run-later process; the argument is
// ignored.
void RipToFile(int32_t argument);
// The stop key while a rip runs: the rip ends after the unit in progress.
// Ripping becomes the units completed so far and RipLen 0, as one step with
// respect to the rip's own countdown. Returns the units it took from RipLen
// (the one in progress included); 0 when there was nothing left to stop;
// -1 when it came during the rip's countdown, which then takes the stop
// itself before it goes on. A second stop changes nothing.
int8_t RipStop();
// The rip's start: Ripping = RipLen, as one step with respect to a stop.
// Returns the units to write; 0 when a stop came first or meanwhile (the
// stop is then taken whole), or nothing was chosen. Only the rip calls it.
int8_t RipBegin();
// The rip's countdown after each unit it has written: the units still to
// write, 0 when the rip ends here (that was the last unit, or a stop came).
// Only the rip calls it.
int8_t RipCountDown();
