// A run in a window: the handset's screen zoomed in a window, its keys from
// the keyboard, its sound through the sound device and its time from the
// wall clock. Beside the headless run it differs only in those.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app/key_script.h"
#include "host/app/options.h"

namespace host::window {

class Window {
 public:
  // Opens the window for the screen of `options` (--screen, --scale).
  // Nothing when there is no display to open it on. Throws
  // std::runtime_error when there is one but the window cannot be made.
  static std::unique_ptr<Window> open(const app::Options& options);

  // Runs the player on `track` (a handset path; none: no path) after the
  // host firmware has been booted, until the player closes its screen, the
  // window is closed (the screen then closes as at power-off, so the
  // settings are saved) or --max-time has passed. The key script's steps run
  // in wall time beside the keyboard. Returns the exit status of an ended
  // run, 0; faults and usage errors are thrown.
  int run(const app::Options& options, const std::vector<app::Step>& script,
          const std::optional<std::string>& track);

  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  struct State;
  struct Key {};  // only open() makes a window
  Window(Key, std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace host::window
