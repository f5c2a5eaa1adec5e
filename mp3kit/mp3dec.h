// The MPEG audio Layer III decoder kit: the four operations the track source
// calls. The kit is a platform library (host/mp3kit on Linux).
#pragma once

#include <cstdint>

extern "C" {

// What the kit reports about the last frame header it accepted; all zero
// before any header, or when that header is not Layer III.
struct MP3FrameInfo {
  int32_t bit_rate;         // bits per second
  int32_t channels;         // 1 or 2
  int32_t sample_rate;      // Hz
  int32_t bits_per_sample;  // 16
  int32_t output_samples;   // per frame, all channels together
  int32_t layer;            // 3
  int32_t version;          // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
};

using HMP3Decoder = void*;

// A decoder instance ready for a new stream, with no header accepted yet.
HMP3Decoder xmp3_AllocateBuffers();
// Index of the first sync word (0xFF then a byte of 0xE0 or more) in the
// `count` bytes at `buffer`, or -1.
int32_t MP3FindSyncWord(uint8_t* buffer, int32_t count);
// Decodes the frame that starts at *input into `output` (channels
// interleaved, left first), moving *input on and *bytes_left down by the
// bytes it consumed. Only the left channel is synthesised: in a two-channel
// frame every right value is a copy of the left value before it. 0, or negative on failure: after
// an accepted header the output holds one frame of zeros; a rejected header consumes nothing.
int32_t MP3Decode(HMP3Decoder decoder, uint8_t** input, int32_t* bytes_left, int16_t* output,
                  int32_t use_size);
// Fills `info` from the last accepted frame header.
void MP3GetLastFrameInfo(HMP3Decoder decoder, MP3FrameInfo* info);

}  // extern "C"
