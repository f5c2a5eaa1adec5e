// The sound device: with a window the wave player plays through it, and its
// position follows what the device has taken.
#pragma once

#include <memory>
#include <string>

namespace host::window {

class SoundDevice {
 public:
  // Opens the default output device and hands the wave player over to it
  // (the clock stops driving it). Nothing, with SDL's reason in `why`, when
  // no device can be opened.
  static std::unique_ptr<SoundDevice> open(std::string& why);

  // Closes the device, whose thread has then ended, and hands the wave
  // player back to the clock.
  ~SoundDevice();
  SoundDevice(const SoundDevice&) = delete;
  SoundDevice& operator=(const SoundDevice&) = delete;

  struct State;
  struct Key {};  // only open() makes a device
  SoundDevice(Key, std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace host::window
