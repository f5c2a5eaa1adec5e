// The track source: the current track as a stream of left-channel samples at
// the track's own rate, decoded a second at a time.
#pragma once

#include <cstdint>

// Opens the track in `filename`, learns its format from its first frame (past
// a leading ID3v2 tag and any bytes that only look like a frame) and starts
// the stream at that frame. Follows one FreeMp3.
void Mp3Init();
// The next sample of the stream; 0 once it has ended or failed to start.
// PlayMp3 drops to 0 with the last sample the stream decoded.
int32_t GetSound();
// The next `count` samples into `out`, exactly as `count` calls of GetSound
// hand them out, but copied a run at a time between the store's edges.
// Returns how many of them the stream delivered: those handed out while
// PlayMp3 was 1, up to and with the one with which it dropped to 0.
uint32_t GetSounds(int16_t* out, uint32_t count);
// The next `count` samples, those GetSounds would hand out: read in place in
// the store where it holds them all in one run, which spares the copy, else
// copied into `scratch`. Either address holds them until the track source
// is called again.
const int16_t* GetRun(int16_t* scratch, uint32_t count);
// Moves the undecoded tail to the start of the input buffer and fills the rest.
void ReadMp3File();
// Closes the track and releases the buffers Mp3Init took.
void FreeMp3();
