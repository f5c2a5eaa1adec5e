// The clock's pacing: emulated time jumps straight to the next due event,
// unless it is told to keep step with the wall clock (--realtime); either
// way the wave player plays up to where the clock has moved.
#include <mutex>

#include "host/firmware/kernel_state.h"
#include "host/firmware/program.h"
#include "host/firmware/sound.h"

namespace host::fw {
namespace kernel {

int64_t wall_now_us() {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - k.wall_origin);
  return k.emulated_origin + elapsed.count();
}

void move_clock(int64_t t) {
  if (t > now_us()) {
    if (k.realtime) {
      // A stop asked for meanwhile (a signal) ends the wait.
      std::unique_lock lock(k.mutex);
      k.changed.wait_until(lock, k.wall_origin + std::chrono::microseconds(t - k.emulated_origin),
                           [] { return k.stop != nullptr; });
      if (k.stop) {
        lock.unlock();
        rethrow_later_fault();
      }
    }
    set_now_us(t);
  }
  wave_clock(now_us());
}

}  // namespace kernel

using namespace kernel;

void request_stop(const Stop& stop) {
  std::lock_guard lock(k.mutex);
  if (std::exchange(k.stop_requested, true)) return;
  k.stop = std::make_exception_ptr(stop);
  k.stop_asked_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  k.changed.notify_all();
  program().interrupt(stop);
}

void note_cut_short() {
  std::lock_guard lock(k.mutex);
  k.cut_short = true;
}

bool stop_overdue() {
  const int64_t asked = k.stop_asked_ns;
  if (asked == 0) return false;
  const auto waited = Clock::now().time_since_epoch() - std::chrono::nanoseconds(asked);
  return waited > std::chrono::milliseconds(kStopGraceMs);
}

void rethrow_stop() {
  std::exception_ptr stop;
  {
    std::lock_guard lock(k.mutex);
    stop = std::exchange(k.stop, nullptr);
  }
  if (stop) std::rethrow_exception(stop);
}

void set_realtime(bool on) {
  k.realtime = on;
  k.wall_origin = Clock::now();
  k.emulated_origin = now_us();
}

}  // namespace host::fw
