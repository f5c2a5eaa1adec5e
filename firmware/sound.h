// The firmware's wave player: play-from-memory, volume and its state record.
#pragma once

#include <cstdint>

// The wave player's state, as the word at kWaveStateWord points to it. On the
// handset the fields stand at the byte offsets noted beside them.
struct WaveState {
  uint8_t reserved0[0x1C];
  const uint8_t* volatile playing;  // +0x1C: the address being played
  uint8_t* ring_end;  // +0x20: just past the 32768-byte ring, which the player refills
  uint8_t reserved1[8];
  volatile int32_t pass_mark;  // +0x2C: the player writes 0 once per pass
};

// The record around the state: the control word stands 0x70 bytes before it.
struct WavePlayer {
  volatile int32_t control;  // -0x70: 128 before playback, 0 at stop and close
  uint8_t reserved[0x6C];
  WaveState state;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(__builtin_offsetof(WaveState, playing) == 0x1C);
static_assert(__builtin_offsetof(WaveState, ring_end) == 0x20);
static_assert(__builtin_offsetof(WaveState, pass_mark) == 0x2C);
#endif
static_assert(__builtin_offsetof(WavePlayer, state) == 0x70);

// The control word of the wave player whose state is `state`.
inline volatile int32_t* WaveControl(WaveState* state) {
  return reinterpret_cast<volatile int32_t*>(reinterpret_cast<uint8_t*>(state) - 0x70);
}

extern "C" {

// The firmware word holding the wave player's state pointer (0xA0FD426C on
// the handset).
WaveState** fw_wave_state_word();

// Plays a WAVE image held in memory, taking its data over during the
// call. A 32828-byte image plays as an endless ring, a 316-byte one once.
void fw_play_mem(int32_t kind, const void* image, uint32_t size, uint32_t flags, int32_t a,
                 int32_t b);
// Playback volume, 0 to 4.
void fw_volume(int32_t level);

}  // extern "C"
