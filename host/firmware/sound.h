// The host side of the wave player: what moves it on, and its capture.
#pragma once

#include <cstdint>
#include <filesystem>

namespace host::fw {

// Plays on up to `now_us` microseconds of emulated time since boot: exactly
// elapsed x rate samples, each block decoded as it starts. Called by the
// clock before every event and whenever time moves.
void wave_clock(int64_t now_us);

// True while a sound plays (the ring, or the stop image not yet finished).
bool wave_playing();

// Writes every played sample as 16-bit PCM mono WAVE to `path` (a new file
// with -2, -3, ... before the extension when the rate changes); an empty
// path stops the capture.
void set_audio_out(const std::filesystem::path& path);

}  // namespace host::fw
