// The track source: the current track as a stream of left-channel samples at
// the track's own rate, decoded a second at a time.
#pragma once

#include <cstdint>

// Opens the track in `filename`, learns its format from its first frame and
// starts the stream at the file's first byte. Follows one FreeMp3.
void Mp3Init();
// The next sample of the stream; 0 once it has ended or failed to start.
int32_t GetSound();
// Moves the undecoded tail to the start of the input buffer and fills the rest.
void ReadMp3File();
// Closes the track and releases the buffers Mp3Init took.
void FreeMp3();
