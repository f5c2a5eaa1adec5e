// SDL calls the device's callback on its own audio thread. The callback
// runs no code of the player: it only takes the next samples from the wave
// player (wave_render, under the wave player's lock) and resamples them from
// the sound's rate to the device's. So the wave player moves on exactly as
// far as the device has taken, a callback's buffer at a time, and the
// player's tick sees that position in the state record.
//
// Everything in State past the device id belongs to the audio thread from
// the moment the device is unpaused until it is closed.
#include "host/window/sound_device.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "host/firmware/sound.h"

namespace host::window {
namespace {

namespace fw = host::fw;

// The rate asked for; SDL may give another, and the stream resamples to it.
constexpr int kDeviceRate = 48000;
// 1024 samples at 48 kHz: about 21 ms a callback, far less than the 0.67 s
// that half the ring lasts at that rate, so a refill is never overtaken.
constexpr Uint16 kDeviceSamples = 1024;
constexpr std::size_t kScratch = 4096;
constexpr int kSampleBytes = static_cast<int>(sizeof(int16_t));

// ALSA reports every step of a failed open on stderr itself, eight lines on
// a machine without a sound card, before SDL hands the reason over; that
// reason is what the user is told, in one line of ours.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

struct StreamCloser {
  void operator()(SDL_AudioStream* stream) const { SDL_FreeAudioStream(stream); }
};

}  // namespace

struct SoundDevice::State {
  SDL_AudioDeviceID id = 0;
  int device_rate = kDeviceRate;
  uint32_t stream_rate = 0;  // the rate the stream converts from
  std::unique_ptr<SDL_AudioStream, StreamCloser> stream;
  std::vector<int16_t> scratch = std::vector<int16_t>(kScratch);

  // A new stream from `rate` when the sound's rate has changed; what the old
  // one still held belonged to the sound that the new one replaced.
  bool follow_rate() {
    uint32_t rate = fw::wave_status().rate;
    if (rate == 0) rate = static_cast<uint32_t>(device_rate);
    if (stream && rate == stream_rate) return true;
    stream.reset(
        SDL_NewAudioStream(AUDIO_S16SYS, 1, static_cast<int>(rate), AUDIO_S16SYS, 1, device_rate));
    stream_rate = rate;
    return stream != nullptr;
  }

  void fill(Uint8* out, int length) {
    while (SDL_AudioStreamAvailable(stream.get()) < length) {
      if (!follow_rate()) {
        std::fill_n(out, length, Uint8{0});
        return;
      }
      const int64_t missing = (length - SDL_AudioStreamAvailable(stream.get())) / kSampleBytes;
      const auto wanted = static_cast<std::size_t>(missing * stream_rate / device_rate + 1);
      const auto samples = std::span(scratch).first(std::min(wanted, scratch.size()));
      fw::wave_render(samples);
      if (SDL_AudioStreamPut(stream.get(), samples.data(),
                             static_cast<int>(samples.size_bytes())) != 0) {
        std::fill_n(out, length, Uint8{0});
        return;
      }
    }
    SDL_AudioStreamGet(stream.get(), out, length);
  }

  static void callback(void* self, Uint8* out, int length) {
    static_cast<State*>(self)->fill(out, length);
  }
};

std::unique_ptr<SoundDevice> SoundDevice::open(std::string& why) {
  snd_lib_error_set_handler(&quiet_alsa);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    why = SDL_GetError();
    return nullptr;
  }
  auto state = std::make_unique<State>();
  SDL_AudioSpec want{};
  want.freq = kDeviceRate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = kDeviceSamples;
  want.callback = &State::callback;
  want.userdata = state.get();
  SDL_AudioSpec have{};
  state->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (state->id == 0) {
    why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  state->device_rate = have.freq;
  state->follow_rate();
  fw::set_wave_device(true);
  SDL_PauseAudioDevice(state->id, 0);
  return std::make_unique<SoundDevice>(Key{}, std::move(state));
}

SoundDevice::SoundDevice(Key, std::unique_ptr<State> state) : state_(std::move(state)) {}

SoundDevice::~SoundDevice() {
  SDL_CloseAudioDevice(state_->id);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  fw::set_wave_device(false);
}

}  // namespace host::window
