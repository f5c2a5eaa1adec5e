// The wave player. Placeholder until playback lands: calls are traced only.
#include "firmware/sound.h"

#include "host/firmware/firmware.h"
#include "host/firmware/sound.h"
#include "host/firmware/trace.h"

namespace host::fw {
namespace {
WavePlayer player;
WaveState* state_word = &player.state;
}  // namespace

void reset_sound(const Config&) {
  player = WavePlayer{};
  state_word = &player.state;
}

void wave_clock(int64_t) {}
bool wave_playing() { return false; }
void set_audio_out(const std::filesystem::path&) {}

}  // namespace host::fw

extern "C" WaveState** fw_wave_state_word() { return &host::fw::state_word; }

extern "C" void fw_play_mem(int32_t kind, const void* image, uint32_t size, uint32_t flags,
                            int32_t a, int32_t b) {
  host::fw::trace(0x99, "play_mem",
                  {int64_t{kind}, host::fw::Ptr{image}, int64_t{size}, int64_t{flags}, int64_t{a},
                   int64_t{b}});
}

extern "C" void fw_volume(int32_t level) { host::fw::trace(0x9A, "volume", {int64_t{level}}); }
