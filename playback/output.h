// The output ring and the playback tick: the in-memory WAVE image that the
// firmware's wave player plays as an endless ring, refilled half by half.
#pragma once

#include <cstdint>

#include "firmware/timer.h"

constexpr uint32_t kImageSize = 32828;    // header and 128 blocks
constexpr uint32_t kStopImageSize = 316;  // header and one block
constexpr uint32_t kRingSize = 32768;
constexpr uint32_t kHalfSize = 16384;

// Start-up: finds the wave player and allocates the image and `wave`.
void AudioInit();
// Plays the track that Mp3Init has just opened, from its start.
void AudioStart();
// Opens the track in filename and plays it from its start: Mp3Init, then
// AudioStart. A stop that no tick has acted on yet leaves the old track
// open; it is released first, so that every Mp3Init follows one FreeMp3.
void StartTrack();
// Stops playback and releases the track: the tick, and the rip's start when it
// comes before the tick that would have done it.
void AudioStop();
// Teardown: the stop image, then the image and `wave` released; `wave`
// only with `release_wave`, the teardown keeping it for a rip that still
// codes its blocks in it.
void AudioTerminate(bool release_wave = true);
// The wave player's read offset in its ring, signed.
int32_t BuffPos();
// The image's first data half, before playback starts.
void FillBuffer();
// Refill the half of the ring the player has just left: 64 blocks of 505
// coded samples, each block taking 506 from the track (the last is dropped).
void FillBuffer1();
void FillBuffer2();
// The playback tick, a timer routine.
void PB(Timer* timer);
