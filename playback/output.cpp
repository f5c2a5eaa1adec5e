// The output ring and the playback tick. The firmware's wave player plays an
// in-memory IMA ADPCM WAVE image and then keeps reading its own 32768-byte
// ring of blocks in a circle; the tick watches where it reads and refills
// the half it has just left, 64 blocks at a time. The tick is also where
// stops and track switches requested elsewhere take effect: other modules
// only set Playing, newfile or Paused.
//
// A refill writes only the half the player is not in when the refill
// begins, and has to end before the player gets there: half a ring plays for
// 32320 samples, 0.67 s at 48 kHz, against one tick every 8 timer ticks.
#include "playback/output.h"

#include "firmware/display.h"
#include "firmware/memory.h"
#include "firmware/sound.h"
#include "playback/ima_adpcm.h"
#include "playback/track_select.h"
#include "playback/track_source.h"
#include "playback/wav_header.h"
#include "shell/bytes.h"
#include "shell/state.h"

namespace {

constexpr uint32_t kWaveBytes = 1014;                           // 507 samples, 506 used
constexpr uint32_t kTakenBytes = kBlockTaken * 2;               // the 506 samples of a block
constexpr uint32_t kFirstFillEnd = kWavHeaderSize + kHalfSize;  // the image's first data half
constexpr int32_t kPlayKind = 17;
constexpr uint32_t kPlayFlags = 0xFFFF;
constexpr int32_t kControlPlaying = 128;
constexpr uint32_t kStartTicks = 16;
constexpr uint32_t kTickTicks = 8;
constexpr int8_t kJustStarted = 2;
constexpr int8_t kRefillFirst = 0;
constexpr int8_t kRefillSecond = 1;
constexpr int8_t kSilentRefillsToEnd = 3;

// The next block's 506 samples from the track at the level divisor
// SoftVol. Full level, the usual one, takes them as they stand, in place in
// the track's store where it holds them in one run; the other levels divide
// them into `wave`. Level 0 only comes from a damaged settings file; it
// silences the output instead of dividing by zero. The quiet level 16
// divides by a constant, which the compiler makes a shift (ARMv5 has no
// divide).
const int16_t* TakeBlock() {
  const int32_t level = SoftVol;
  if (level == 1) return GetRun(wave, kBlockTaken);
  GetSounds(wave, kBlockTaken);
  if (level == 16) {
    for (uint32_t i = 0; i < kBlockTaken; ++i) wave[i] = static_cast<int16_t>(wave[i] / 16);
  } else if (level == 0) {
    for (uint32_t i = 0; i < kBlockTaken; ++i) wave[i] = 0;
  } else {
    for (uint32_t i = 0; i < kBlockTaken; ++i) wave[i] = static_cast<int16_t>(wave[i] / level);
  }
  return wave;
}

// Refills the ring from byte `from` up to `to`: silence while paused, which
// leaves the track and PlayTime where they are.
void Refill(uint32_t from, uint32_t to) {
  WB = from;
  while (WB < to) {
    const int16_t* samples = wave;
    if (Paused == 1) {
      fw_zero(wave, kTakenBytes);
    } else {
      samples = TakeBlock();
      PlayTime += kBlockTaken;
    }
    if (Playing == 0) return;
    ImaCodeBlock(samples, buffer + WB);
    WB += kBlockBytes;
  }
}

void PlayImage(uint32_t size) {
  fw_play_mem(kPlayKind, ima1, size, kPlayFlags, 0, 0);
}

// Counts the refills made since the stream ended; the third ends the track.
void RefillDone() {
  if (PlayMp3 == 0) ++offcount;
  fw_repaint();
}

}  // namespace

void AudioInit() {
  WaveParams = *fw_wave_state_word();
  newfile = 0;
  ima1 = static_cast<uint8_t*>(fw_alloc(kImageSize));
  wave = static_cast<int16_t*>(fw_alloc(kWaveBytes));
  fw_copy(ima1, WavHdr, kWavHeaderSize);
  StoreByte(Ripping, 0);
  StoreByte(RipLen, 0);
}

void AudioStart() {
  newfile = 0;
  offcount = 0;
  Playing = 1;
  PlayTime = 0;
  Paused = 0;
  currbuf = kJustStarted;
  FillBuffer();
  // No track has opened yet when samplerate is 0: the image keeps the rate
  // it has (the template's at first), since a sound of 0 Hz cannot play.
  if (samplerate != 0) {
    PutLe32(ima1 + kWavRateOffset, samplerate);
  }
  *WaveControl(WaveParams) = kControlPlaying;
  PlayImage(kImageSize);
  fw_timer(&timer, kStartTicks, PB);
  TickPending = 1;
}

void StartTrack() {
  if (TickPending != 0) FreeMp3();
  Mp3Init();
  AudioStart();
}

void AudioStop() {
  Playing = 0;
  FreeMp3();
  TickPending = 0;
  *WaveControl(WaveParams) = 0;
  fw_zero(ima1 + kWavHeaderSize, kBlockBytes);
  PlayImage(kStopImageSize);
  PlayTime = 0;
  fw_repaint();
}

void AudioTerminate(bool release_wave) {
  // The first block plays as it stands: silence after a stop, the track's
  // first block when closing while playing.
  PlayImage(kStopImageSize);
  fw_free(ima1);
  if (release_wave) fw_free(wave);
}

int32_t BuffPos() {
  // Taken modulo 2^32, so that a position below buffer is negative on a host
  // with 64-bit addresses too.
  const uintptr_t playing = reinterpret_cast<uintptr_t>(WaveParams->playing);
  return static_cast<int32_t>(static_cast<uint32_t>(playing - reinterpret_cast<uintptr_t>(buffer)));
}

void FillBuffer() {
  WB = kWavHeaderSize;
  while (WB < kFirstFillEnd) {
    const int16_t* samples = TakeBlock();
    if (Playing == 0) return;
    ImaCodeBlock(samples, ima1 + WB);
    WB += kBlockBytes;
  }
}

void FillBuffer1() {
  WaveParams->pass_mark = 0;
  Refill(0, kHalfSize);
}

void FillBuffer2() {
  Refill(kHalfSize, kRingSize);
}

void PB(Timer*) {
  if (Playing == 0) {
    // No new start: the ticks end here.
    AudioStop();
    return;
  }
  if (newfile != 0) {
    FreeMp3();
    PlayTime = 0;
    Mp3Init();
    AudioStart();
    newfile = 0;
    return;
  }
  if (currbuf == kJustStarted) {
    currbuf = kRefillSecond;
    // The ring is the wave player's own; it is known once it plays.
    buffer = WaveParams->ring_end - kRingSize;
    fw_volume(Volume);
  }
  const int32_t position = BuffPos();
  if (currbuf == kRefillFirst && position > static_cast<int32_t>(kHalfSize)) {
    FillBuffer1();
    // One draw per pass through the ring, whatever plays.
    randint(0);
    currbuf = kRefillSecond;
    RefillDone();
  }
  // At exactly 16384 neither half is refilled; after a first-half refill the
  // position is above it, so one tick refills one half at most.
  if (currbuf == kRefillSecond && position < static_cast<int32_t>(kHalfSize)) {
    FillBuffer2();
    currbuf = kRefillFirst;
    RefillDone();
  }
  if (offcount >= kSilentRefillsToEnd) {
    offcount = 0;
    EndOfTrack();
  }
  fw_timer(&timer, kTickTicks, PB);
}
