// The IMA ADPCM block encoder. Every sample the player produces passes
// through here, into the output ring or a rip file.
//
// Arithmetic: samples and the predictor are 16-bit values held in 32 bits;
// a step is at most 32767, so diff (at most 65534) and the predictor before
// its clamp (within 32767 + 65534 either way) never leave 32 bits. No
// multiplication or division: per sample a step-table look-up, three
// compare-and-subtract steps, a clamp and one look-up of the next step
// index.
//
// The predictor's lower clamp is -32767, one above the published encoder's.
// Decoders clamp at -32768 and compute each step's change by multiplying
// rather than by the three shifted adds here, so what they hear may stand a
// few units from this predictor; tests decode our blocks with such a
// decoder rather than assume the two agree.
#include "playback/ima_adpcm.h"

#include "shell/bytes.h"
#include "shell/state.h"

namespace {

// How each 4-bit code moves the step index (sign bit ignored).
constexpr int32_t kIndexTable[16] = {
    -1, -1, -1, -1, 2, 4, 6, 8,  //
    -1, -1, -1, -1, 2, 4, 6, 8,
};

// The quantiser step for each step index 0..88.
const int32_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

constexpr int32_t kPredictorMax = 32767;
constexpr int32_t kPredictorMin = -32767;
constexpr int32_t kStepIndexMax = 88;
constexpr uint32_t kSignBit = 8;
constexpr uint32_t kCodes = 16;

// The step index after each step index and code: the index table added and
// the sum clamped to 0..88, worked out once when compiling. One look-up then
// moves the index on; the add and the two clamps were on the chain from one
// sample to the next. A row holds all 16 codes, the sign bit's two halves
// alike, so that the code indexes it as it stands.
struct NextIndexTable {
  uint8_t next[kStepIndexMax + 1][kCodes];
};

constexpr NextIndexTable MakeNextIndexTable() {
  NextIndexTable table{};
  for (int32_t index = 0; index <= kStepIndexMax; ++index) {
    for (uint32_t code = 0; code < kCodes; ++code) {
      int32_t next = index + kIndexTable[code];
      if (next < 0) next = 0;
      if (next > kStepIndexMax) next = kStepIndexMax;
      table.next[index][code] = static_cast<uint8_t>(next);
    }
  }
  return table;
}

constexpr NextIndexTable kNextIndex = MakeNextIndexTable();

// Which of two forms quantises a difference: the same codes and predictors
// from both, each the faster on one kind of processor.
// - The ARM926 runs its instructions in order and guesses no branch: the
//   fewest instructions win, each of the three tests a subtract that sets
//   the flags and two conditional instructions. The quantised difference
//   vpdiff is not summed apart there: the steps taken off diff are what it
//   gains, so with all three taken off, vpdiff = step / 8 + |x - predictor|
//   - diff, and the new predictor, predictor + vpdiff (- with the sign), is
//   x - (diff - step / 8) (+ with the sign).
// - A processor that runs ahead on its guesses of the branches gains from
//   vpdiff summed from the steps taken: it depends on the step and the
//   guessed outcomes alone, so the predictor moves on while the tests are
//   still being checked, where the form above chains it through diff.
#if defined(__arm__)
constexpr bool kInOrderCore = true;
#else
constexpr bool kInOrderCore = false;
#endif

// Codes one sample against `predictor` at step index `index`, moving both
// on. The block keeps them in registers and hands the index back to
// ima_step once at its end: nothing else reads ima_step while a block is
// coded. The function is always inlined: at -Os a call per sample would
// keep the predictor and the index in memory.
[[gnu::always_inline]] inline uint32_t CodeSample(int32_t x, int32_t& predictor, int32_t& index) {
  int32_t step = kStepTable[index];
  int32_t diff = x - predictor;
  uint32_t code = 0;
  if (diff < 0) {
    code = kSignBit;
    diff = -diff;
  }
  if constexpr (kInOrderCore) {
    int32_t less = diff - step;
    if (less >= 0) {
      code |= 4;
      diff = less;
    }
    less = diff - (step >> 1);
    if (less >= 0) {
      code |= 2;
      diff = less;
    }
    less = diff - (step >> 2);
    if (less >= 0) {
      code |= 1;
      diff = less;
    }
    const int32_t rest = diff - (step >> 3);
    predictor = (code & kSignBit) != 0 ? x + rest : x - rest;
  } else {
    int32_t vpdiff = step >> 3;
    if (diff >= step) {
      code |= 4;
      diff -= step;
      vpdiff += step;
    }
    step >>= 1;
    if (diff >= step) {
      code |= 2;
      diff -= step;
      vpdiff += step;
    }
    step >>= 1;
    if (diff >= step) {
      code |= 1;
      vpdiff += step;
    }
    predictor = (code & kSignBit) != 0 ? predictor - vpdiff : predictor + vpdiff;
  }
  if (predictor > kPredictorMax) predictor = kPredictorMax;
  if (predictor < kPredictorMin) predictor = kPredictorMin;
  index = kNextIndex.next[index][code];
  return code;
}

// The 504 codes of a block, two a byte, from `predictor` and the step index
// `index`; returns the index after the last. Out of line, so that no
// register of the loop holds what only the block's start and end need
// (ima_step's address among them).
[[gnu::noinline]] int32_t CodeSamples(const int16_t* samples, uint8_t* codes, int32_t predictor,
                                      int32_t index) {
  uint8_t* const end = codes + (kBlockBytes - 4);
  // Two bytes a turn (252 is even): the ARM926 spends 3 cycles on the taken
  // branch back, and the pointers move once for four samples.
  do {
    const uint32_t a = CodeSample(samples[0], predictor, index);
    const uint32_t b = CodeSample(samples[1], predictor, index);
    codes[0] = static_cast<uint8_t>(a | (b << 4));
    const uint32_t c = CodeSample(samples[2], predictor, index);
    const uint32_t d = CodeSample(samples[3], predictor, index);
    codes[1] = static_cast<uint8_t>(c | (d << 4));
    samples += 4;
    codes += 2;
  } while (codes != end);
  return index;
}

}  // namespace

void ImaCodeBlock(const int16_t* samples, uint8_t* block) {
  const uint16_t first = static_cast<uint16_t>(samples[0]);
  PutLe16(block, first);
  block[2] = static_cast<uint8_t>(ima_step & 0xFF);
  block[3] = 0;
  // The predictor restarts from each block's own first sample; only the
  // step index carries over.
  ima_step = static_cast<int16_t>(CodeSamples(samples + 1, block + 4, samples[0], ima_step));
}
