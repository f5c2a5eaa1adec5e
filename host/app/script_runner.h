// The key script as both front-ends run it: the steps in order, the player's
// keys pressed as the firmware would deliver them, and the waits over a
// clock that is either emulated (headless: the runner moves it) or the
// wall's (window: the runner hands back when to look again, so a wait holds
// the script, never the window).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "host/app/key_script.h"

namespace host::app {

// The player has gone, or has closed its screen itself.
bool player_done();

// Where a script's time comes from. Each wait is either over when it
// returns (nothing) or returns the time at which to ask again.
class ScriptClock {
 public:
  virtual ~ScriptClock() = default;
  virtual int64_t now_us() const = 0;
  virtual std::optional<int64_t> wait_until(int64_t until_us) = 0;
  // Until no run-later routine runs or waits.
  virtual std::optional<int64_t> wait_idle() = 0;
};

class ScriptRunner {
 public:
  static constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

  // No step starts at or after `limit_us`.
  explicit ScriptRunner(std::span<const Step> steps, int64_t limit_us = kForever)
      : steps_(steps), limit_us_(limit_us) {}

  // Does the steps that are due; returns when the script wants to be looked
  // at again, nothing once it is done (or the player, or the time).
  std::optional<int64_t> run(ScriptClock& clock);

 private:
  std::span<const Step> steps_;
  int64_t limit_us_;
  std::size_t next_ = 0;
  std::optional<int64_t> until_;  // the end of the wait under way
};

}  // namespace host::app
