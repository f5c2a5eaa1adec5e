// The host side of the wave player: what moves it on, and its capture.
//
// The player's core (its ring, the decoding of each block as it starts, the
// playing position, the volume) knows nothing of time: it hands out the
// next samples when asked. Headless, the emulated clock asks: wave_clock
// plays exactly the samples the elapsed time holds. With a window the sound
// device asks instead: its callback calls wave_render for every buffer it
// needs, after set_wave_device(true) has told the clock to leave it alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace host::fw {

// Plays on up to `now_us` microseconds of emulated time since boot: exactly
// elapsed x rate samples, each block decoded as it starts. Called by the
// clock before every event and whenever time moves.
void wave_clock(int64_t now_us);

// True while a sound plays (the ring, or the stop image not yet finished).
bool wave_playing();

// Writes every played sample as 16-bit PCM mono WAVE to `path` (a new file
// with -2, -3, ... before the extension when the rate changes); an empty
// path stops the capture. Throws Stop (a lost output) when the file cannot
// be written; a write that fails later closes the capture and asks the run
// to stop (request_stop).
void set_audio_out(const std::filesystem::path& path);
// Writes out what the capture has gathered and not yet written (the end of
// a run does); throws Stop (a lost output) when that fails. The capture also
// writes it when it stops, without a report.
void flush_audio_out();

// Hands every played stretch of samples, with its rate, to `tap` as well
// (tests listen here); an empty tap stops it.
using WaveTap = std::function<void(std::span<const int16_t> samples, uint32_t rate)>;
void set_wave_tap(WaveTap tap);

// The sound device takes over from the clock (true) or hands back (false).
void set_wave_device(bool on);
// Fills `out` with the next samples, silence where nothing plays; the sound
// device's callback calls it. Returns how many samples were sound.
std::size_t wave_render(std::span<int16_t> out);

// What the wave player is doing, and what it has done since boot.
struct WaveStatus {
  bool playing = false;          // a sound plays
  bool ring = false;             // the sound is the endless ring, not a one-shot image
  uint32_t rate = 0;             // Hz, of the sound last started
  int32_t volume = 4;            // 0 (mute) to 4 (full)
  int64_t samples = 0;           // samples played since boot
  int64_t blocks = 0;            // blocks started since boot
  int64_t pattern_blocks = 0;    // blocks started while they held nothing but the fill pattern
  int64_t unchanged_blocks = 0;  // ring blocks started as they were at the last pass over them
  int64_t quiet_blocks = 0;      // blocks in a row, up to the one playing, that code silence
  int64_t ring_starts = 0;       // times the endless ring was started since boot
};
WaveStatus wave_status();

// While an image runs, the ring (32768 bytes at `ring`) and the state
// record (its 32-bit layout at `state`, the control word 0x70 bytes
// before it) live in guest memory; null for both gives the wave player its
// own again. A reset keeps the placement.
void set_wave_memory(uint8_t* ring, uint8_t* state);

}  // namespace host::fw
