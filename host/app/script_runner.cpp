/*
 * Plays a key script in slices: when a wait is not over, run() returns the time to call again and
 * leaves next_ and until_ alone, so the next call resumes the same step.
 */
#include "host/app/script_runner.h"

#include <algorithm>
#include <variant>

#include "host/app/screenshot.h"
#include "host/firmware/kernel.h"

namespace host::app {

namespace fw = host::fw;

bool player_done() {
  return fw::ended() || fw::screen_closed();
}

std::optional<int64_t> ScriptRunner::run(ScriptClock& clock) {
  for (; next_ < steps_.size() && !player_done() && clock.now_us() < limit_us_; ++next_) {
    const Step& step = steps_[next_];
    if (const auto* wait = std::get_if<WaitStep>(&step)) {
      const int64_t now = clock.now_us();
      // Fixed on the first look only, so calling again does not lengthen the wait. The min keeps
      // the sum from overflowing: at now = 5, a duration of kForever ends at kForever.
      if (!until_) until_ = now + std::min(wait->duration_us, kForever - now);
      if (const auto again = clock.wait_until(std::min(*until_, limit_us_))) return again;
      until_.reset();
    } else if (std::holds_alternative<WaitIdleStep>(step)) {
      if (const auto again = clock.wait_idle()) return again;
    } else if (const auto* press = std::get_if<PressStep>(&step)) {
      for (int i = 0; i < press->count && !player_done(); ++i) {
        fw::press(press->code);
        fw::run_idle();
      }
    } else {
      save_screenshot(std::get<ShotStep>(step).file);
    }
  }
  return std::nullopt;
}

}  // namespace host::app
