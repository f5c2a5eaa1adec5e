// A headless run: the key script's steps in order, then on until nothing
// plays or rips any more, the screen closed as at power-off so the settings
// are saved. --max-time cuts both short.
#include "host/app/headless.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "host/app/loader.h"
#include "host/app/screenshot.h"
#include "host/firmware/firmware.h"
#include "host/firmware/kernel.h"
#include "host/firmware/sound.h"

namespace host::app {
namespace {

namespace fw = host::fw;

// The player has gone, or has closed its screen itself.
bool player_done() {
  return fw::ended() || fw::screen_closed();
}

void run_step(const Step& step, int64_t limit) {
  std::visit(
      [limit](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, PressStep>) {
          for (int i = 0; i < s.count && !player_done(); ++i) {
            fw::press(s.code);
            fw::run_idle();
          }
        } else if constexpr (std::is_same_v<S, WaitStep>) {
          const int64_t now = fw::now_us();
          fw::run_until(s.duration_us > limit - now ? limit : now + s.duration_us);
        } else if constexpr (std::is_same_v<S, WaitIdleStep>) {
          fw::wait_idle(limit);
        } else {
          save_screenshot(s.file);
        }
      },
      step);
}

// After the script: on while a sound plays or a rip works.
void run_out(int64_t limit) {
  while (!player_done() && fw::now_us() < limit) {
    if (fw::later_busy()) {
      fw::wait_idle(limit);
      continue;
    }
    if (!fw::wave_playing()) return;
    const auto due = fw::next_due_us();
    const int64_t step = due ? *due : fw::now_us() + fw::kTickMs * 1000;
    fw::run_until(std::min(step, limit));
  }
}

}  // namespace

int run_headless(const Options& options, const std::vector<Step>& script,
                 const std::optional<std::string>& track) {
  const int64_t limit = options.max_time_us.value_or(std::numeric_limits<int64_t>::max());
  fw::set_realtime(options.realtime);
  load_player(track);
  fw::run_idle();
  for (const Step& step : script) {
    if (player_done() || fw::now_us() >= limit) break;
    run_step(step, limit);
  }
  run_out(limit);
  fw::finish();
  if (!options.screenshot.empty()) save_screenshot(options.screenshot);
  return 0;
}

}  // namespace host::app
