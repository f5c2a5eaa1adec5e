// Where a track's first playable frame starts. Real files open with tags,
// pictures and junk whose bytes can look like a frame header, so a sync
// word counts only once the decoder kit has taken its frame and a header of
// the same stream follows it. The track source and the host's look at a
// track before it plays (which must agree with it) both ask this.
#pragma once

#include <cstdint>

#include "mp3kit/mp3dec.h"

// Bytes of an ID3v2 tag header.
constexpr uint32_t kTagHeaderSize = 10;

// Bytes of the ID3v2 tag whose header is at `p` (kTagHeaderSize bytes),
// footer included, or 0 if none starts there.
uint32_t TagSize(const uint8_t* p);

// The first frame in the `*left` bytes at `*at`, probed with `*decoder` into
// `probe` (room for the largest frame); null if the bytes hold none. `whole`
// says the bytes run to the file's end, so a frame may end it. On success
// `*at` and `*left` lie past that frame, as the decode left them; a taken
// candidate that nothing confirms has fed the decoder garbage, so the
// search sets `*decoder` up afresh before it steps on.
uint8_t* FindFirstFrame(HMP3Decoder* decoder, uint8_t** at, int32_t* left, int16_t* probe,
                        int8_t whole);
