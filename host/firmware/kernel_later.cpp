// The run-later worker: routines run in order on a thread of their own,
// beside the firmware thread, each only after the call that handed it over
// has returned. A fault raised there is carried back and rethrown by the
// next run function on the firmware thread; nothing queued behind it runs.
#include <algorithm>

#include "host/firmware/fault.h"
#include "host/firmware/kernel_state.h"
#include "host/firmware/program.h"
#include "host/firmware/trace.h"

namespace host::fw {
namespace kernel {
namespace {

// How long the firmware thread waits for the worker before it lets the
// clock move on to the next timer.
constexpr auto kWorkerPatience = std::chrono::milliseconds(10);

const void* code(auto* routine) {
  return reinterpret_cast<const void*>(routine);
}

}  // namespace

thread_local bool in_program = false;

void release_held_later() {
  std::lock_guard lock(k.mutex);
  if (k.held_later.empty()) return;
  k.later.insert(k.later.end(), k.held_later.begin(), k.held_later.end());
  k.held_later.clear();
  k.later_queued.notify_all();
}

void rethrow_later_fault() {
  std::exception_ptr fault;
  {
    std::lock_guard lock(k.mutex);
    fault = std::exchange(k.later_fault, nullptr);
    if (!fault) fault = std::exchange(k.stop, nullptr);
  }
  if (fault) std::rethrow_exception(fault);
}

void later_loop(std::stop_token stop) {
  std::unique_lock lock(k.mutex);
  for (;;) {
    if (!k.later_queued.wait(lock, stop, [] { return !k.later.empty(); })) return;
    if (k.later_fault) {
      // The run stops at a fault: nothing handed over after it runs either.
      k.later.clear();
      continue;
    }
    const LaterCall call = k.later.front();
    k.later.pop_front();
    k.later_running = true;
    lock.unlock();
    std::exception_ptr failure;
    try {
      trace(0x171, "later.run", {Ptr{code(call.routine)}, int64_t{call.argument}});
      program().later(call.routine, call.argument);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    k.later_running = false;
    if (failure) {
      // The run stops at this fault: what was queued behind it never runs.
      if (!k.later_fault) k.later_fault = failure;
      k.later.clear();
    }
    k.changed.notify_all();
  }
}

void wait_for_worker() {
  std::unique_lock lock(k.mutex);
  k.changed.wait_for(lock, kWorkerPatience, [] {
    const bool due = !k.events.empty() && k.events.begin()->first.first <= now_us();
    return due || !k.follow_ups.empty() || (!k.later_running && k.later.empty()) || k.later_fault ||
           k.stop;
  });
}

}  // namespace kernel

using namespace kernel;

void wait_idle(int64_t limit_us) {
  for (;;) {
    run_idle();
    if (!later_busy()) {
      // The worker may have faulted and gone idle since run_idle looked.
      rethrow_later_fault();
      return;
    }
    wait_for_worker();
    rethrow_later_fault();
    if (!later_busy() || k.image_released) continue;
    const int64_t now = now_us();
    if (k.realtime) {
      run_until(std::min(limit_us, std::max(now, wall_now_us())));
    } else if (const auto due = next_due_us(); due && *due > now && *due <= limit_us) {
      run_until(*due);
    }
  }
}

bool later_busy() {
  std::lock_guard lock(k.mutex);
  return k.later_running || !k.later.empty();
}

void queue_later(LaterRoutine routine, int32_t argument) {
  if (!routine) fault("run_later (0x171): no routine");
  std::lock_guard lock(k.mutex);
  (in_program ? k.held_later : k.later).push_back({routine, argument});
  if (!in_program) k.later_queued.notify_all();
}

}  // namespace host::fw
