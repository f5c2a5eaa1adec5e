// A frame is confirmed by the header right after it: the same version,
// layer and sample rate (the bits a stream keeps), at the length the kit
// gave its frame. Anything else is stepped past by one byte, so no sync word
// is tried forever.
#include "playback/first_frame.h"

namespace {

// Whether the frame the kit took from `start` (it has moved `next` past it,
// `left` bytes before the end) is followed by a header of the same stream,
// or ends the file. Fewer than three bytes cannot show the next header.
int8_t Followed(const uint8_t* start, const uint8_t* next, int32_t left, int8_t whole) {
  if (left < 3) return whole;
  return (next[0] == 0xFF && (next[1] & 0xFE) == (start[1] & 0xFE) &&
          (next[2] & 0x0C) == (start[2] & 0x0C))
             ? 1
             : 0;
}

}  // namespace

uint32_t TagSize(const uint8_t* p) {
  if (p[0] != 'I' || p[1] != 'D' || p[2] != '3' || p[3] == 0xFF || p[4] == 0xFF) return 0;
  if (((p[6] | p[7] | p[8] | p[9]) & 0x80) != 0) return 0;
  uint32_t size = (static_cast<uint32_t>(p[6]) << 21) | (static_cast<uint32_t>(p[7]) << 14) |
                  (static_cast<uint32_t>(p[8]) << 7) | p[9];
  size += kTagHeaderSize;
  if ((p[5] & 0x10) != 0) size += kTagHeaderSize;  // a footer follows the tag
  return size;
}

uint8_t* FindFirstFrame(HMP3Decoder* decoder, uint8_t** at, int32_t* left, int16_t* probe,
                        int8_t whole) {
  for (;;) {
    const int32_t offset = MP3FindSyncWord(*at, *left);
    if (offset < 0) return nullptr;
    uint8_t* const start = *at + offset;
    const int32_t remaining = *left - offset;
    *at = start;
    *left = remaining;
    MP3Decode(*decoder, at, left, probe, 0);
    const int8_t taken = *at != start ? 1 : 0;
    if (taken != 0 && Followed(start, *at, *left, whole) != 0) return start;
    if (taken != 0) *decoder = xmp3_AllocateBuffers();
    *at = start + 1;
    *left = remaining - 1;
  }
}
