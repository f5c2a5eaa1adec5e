// The kernel's own state and the helpers its parts share (kernel.cpp,
// kernel_events.cpp, kernel_pacing.cpp, kernel_lifecycle.cpp,
// kernel_later.cpp, kernel_report.cpp). Nothing outside the kernel includes
// it: the rest of the host reaches the kernel through kernel.h.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "host/firmware/firmware.h"
#include "host/firmware/kernel.h"

namespace host::fw::kernel {

using Clock = std::chrono::steady_clock;
using Key = std::pair<int64_t, uint64_t>;  // due time, then order of queuing

constexpr int32_t kTaskId = 1;
constexpr int32_t kScreenId = 2;
constexpr int64_t kTickUs = kTickMs * 1000;

struct Event {
  std::function<void()> action;
  Timer* timer = nullptr;  // the timer whose run this is
};

struct LaterCall {
  LaterRoutine routine;
  int32_t argument;
};

struct Kernel {
  // Guarded by `mutex`: the worker queues repaints, timers and routines.
  std::mutex mutex;
  // The firmware thread waits on `changed` (the worker is done, an event was
  // queued, the image released), the worker on `later_queued` alone. Apart,
  // because the firmware thread queues an event at every tick and paint: on
  // one variable each of those would wake the idle worker for nothing.
  std::condition_variable_any changed;
  std::condition_variable_any later_queued;
  std::map<Key, Event> events;
  std::deque<std::function<void()>> follow_ups;
  std::map<Timer*, Key> timers;
  std::optional<Key> paint;
  uint64_t order = 0;
  std::deque<LaterCall> later;
  std::deque<LaterCall> held_later;  // queued by the firmware call still running
  bool later_running = false;
  std::exception_ptr later_fault;
  // A routine has faulted in this run: nothing handed over later runs, also
  // once the fault has been rethrown.
  bool later_failed = false;
  // A stop asked for from any thread (request_stop), not yet thrown.
  std::exception_ptr stop;
  bool stop_requested = false;  // in this run, thrown or not
  // When it was asked for, in steady-clock nanoseconds; 0 before. Read
  // without the lock by the file services.
  std::atomic<int64_t> stop_asked_ns = 0;
  // A stop cut a call into the program short (note_cut_short).
  bool cut_short = false;
  // Pacing (set_later_paced): whose turn it is, whether an event to hand the
  // worker its turn is queued, and when a closing screen lets the worker go.
  // Once the screen has closed, the worker's writes take no time: the rest
  // of the run happens at the moment of the close.
  bool paced = false;
  bool worker_turn = false;
  bool resume_queued = false;
  bool writes_free = false;
  std::optional<Key> turn_key;
  std::optional<Clock::time_point> pacing_ends;

  // Set by whichever thread releases the image.
  std::atomic<bool> image_released{false};

  // The firmware thread's own.
  bool loaded = false;
  TaskDescriptor* descriptor = nullptr;
  TaskRecord task{};
  bool task_created = false;
  bool task_ended = false;
  ScreenRecord* screen = nullptr;
  bool screen_is_open = false;
  bool realtime = false;
  Clock::time_point wall_origin;
  int64_t emulated_origin = 0;
};

extern Kernel k;

// ---- The event queue (kernel_events.cpp).

// Queues `event` at `due` (mutex held).
Key queue_at(int64_t due, Event event);
// Queues `action` to run before anything else in the queue.
void follow_up(std::function<void()> action);
// Runs everything due up to `limit`; false once the run has ended.
bool run_due(int64_t limit);

// ---- The clock's pacing (kernel_pacing.cpp).

// Moves the clock on to `t` (never back), pacing it to the wall clock when
// asked, and lets the wave player play up to there.
void move_clock(int64_t t);
// The emulated time that the wall clock has reached (--realtime).
int64_t wall_now_us();

// ---- Task and screen (kernel_lifecycle.cpp).

void paint_now();
void close_now();

// ---- Run-later (kernel_later.cpp).

// Set on the firmware thread while it runs the program's code. A routine
// handed to run-later meanwhile is held until that call has returned.
extern thread_local bool in_program;

// Hands the routines held during the program's call to the worker.
void release_held_later();

// Runs `call` as the firmware's call into the program, then lets the worker
// have what it handed to run-later.
template <typename Call>
auto call_program(Call&& call) {
  struct Release {
    bool outer = !std::exchange(in_program, true);
    ~Release() {
      if (!outer) return;
      in_program = false;
      release_held_later();
    }
  } release;
  return call();
}

// The worker's loop: runs the routines handed over, in order.
void later_loop(std::stop_token stop);
// Rethrows on the firmware thread a fault the worker caught, or else a stop
// that was asked for.
void rethrow_later_fault();
// Waits a little for the worker to finish or for an event to come due now.
void wait_for_worker();
// Around a closing screen's close method (`ended` false before, true after).
// A close method that waits for the worker would wait for ever: pacing
// ends if it takes long. Once it has returned, the worker's writes take no
// more time, and a turn still to come is due at once.
void end_pacing(bool ended);

}  // namespace host::fw::kernel
