// A fixed-point MPEG-1, MPEG-2 and MPEG-2.5 audio Layer III decoder that
// synthesises the left channel alone: after the stereo processing the
// right channel is dropped, and a two-channel frame hands out the left
// value twice. Freestanding: no library calls, no floating point, no
// division per sample, no allocation; one State holds everything, so a
// State can be copied, and no call needs more than a few hundred bytes of
// stack.
//
// Number formats, stated once:
// - Spectral values and subband samples: signed Q28 (1.0 is 2^28), held in
//   int32, so +-8 of full scale; products with Q31 constants are summed in
//   64 bits with wraparound, so damaged streams give noise, never undefined
//   behaviour.
// - The synthesis window is integer (D * 65536); its sums are Q44 in 64 bits
//   (at most 2^31 * 2^17 * 16 = 2^52), rounded to 16 bits at the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layer3/header.h"
#include "mp3kit/mp3dec.h"

namespace layer3 {

// Decode results: 0 for a decoded frame, one of these otherwise.
constexpr int32_t kErrTooFewBytes = -1;  // the input ends inside the frame
constexpr int32_t kErrReservoir = -2;    // the frame reaches back past the bytes seen so far
constexpr int32_t kErrBadHeader = -3;    // rejected: nothing consumed
constexpr int32_t kErrNullArgument = -5;

// main_data_begin reaches back 511 bytes at most; a frame holds at most
// kMaxFreeFormatLength bytes. Eight zero bytes after the end let the bit
// reader load whole words.
constexpr uint32_t kReservoirBytes = 511;
constexpr uint32_t kMainBytes = kReservoirBytes + kMaxFreeFormatLength + 1;
constexpr uint32_t kMainSlack = 8;

struct GranuleChannel {
  uint16_t part2_3_length;  // bits of scale factors and Huffman data
  uint16_t big_values;      // pairs, at most 288
  uint16_t scalefac_compress;
  uint8_t global_gain;
  uint8_t block_type;  // 0 normal, 1 start, 2 short, 3 stop
  bool mixed;          // the two lowest subbands are long blocks with the normal window
  bool preflag;
  bool scalefac_scale;
  bool count1_table_b;
  uint8_t table_select[3];
  uint8_t subblock_gain[3];
  uint16_t region1_start;  // lines
  uint16_t region2_start;  // lines
};

struct SideInfo {
  uint16_t main_data_begin;
  uint8_t scfsi[2];  // per channel, MPEG-1: bit 3 bands 0-5 ... bit 0 bands 16-20
  GranuleChannel granule[2][2];
};

// A channel's scale factors: 22 long bands, or 13 short bands of three
// windows; `slen` holds each band's field width, whose largest value is the
// illegal intensity position of MPEG-2.
struct Scalefactors {
  uint8_t long_bands[22];
  uint8_t short_bands[13][3];
  uint8_t long_slen[22];
  uint8_t short_slen[13];
};

struct State {
  MP3FrameInfo info;
  // A learnt free-format frame length without padding, 0 for none, and the
  // stream it belongs to.
  uint32_t free_length;
  Header free_header;

  // The bit reservoir: main data of earlier frames (at most 511 bytes of it
  // kept) followed by the current frame's.
  uint8_t main_data[kMainBytes + kMainSlack];
  uint32_t reservoir;  // bytes of earlier main data usable by the next frame
  uint32_t main_end;   // where the last frame's main data ends in main_data

  SideInfo side;
  Scalefactors scalefactors[2];
  // Spectral values of both channels; channel 1 then serves as scratch for
  // the short-block reordering. Channel 0 turns into subband samples in
  // place: subband sb's 18 time slots at [18 sb].
  // Like the other arrays of values below, on a 32-byte boundary (the
  // instance is, too): each starts a cache line of the handset's processor,
  // and code that copies them in double words finds them aligned whatever
  // the build's layout.
  alignas(32) int32_t spectrum[2][576];
  // The second half of the last IMDCT outputs, per subband, channel 0.
  alignas(32) int32_t overlap[32][18];
  // The synthesis buffer, channel 0: the values of the last 16 matrixed
  // blocks that the windowing reads, in rings of 16 (see polyphase.cpp);
  // `v_start` is the newest block's place in them.
  alignas(32) int32_t v[512];
  uint32_t v_start;
};

// Ready for a new stream: no header accepted, nothing in the reservoir.
void reset(State& state);

// MP3Decode's work on the frame at *input: `whole_input` says the
// *bytes_left bytes are exactly that one frame (a free-format frame needs no
// successor then). Writes the frame's samples to `output`, channels
// interleaved, left first (the right a copy).
int32_t decode(State& state, uint8_t** input, int32_t* bytes_left, int16_t* output,
               bool whole_input);

}  // namespace layer3
