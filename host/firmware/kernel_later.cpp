// The run-later worker: routines run in order on a thread of their own,
// beside the firmware thread, each only after the call that handed it over
// has returned. A fault raised there is carried back and rethrown by the
// next run function on the firmware thread; nothing queued behind it runs.
//
// Paced (a headless run), the two threads take turns, so that what a
// routine has done by any emulated time is the same in every run: the
// worker runs only in its turn, which an event of the firmware thread's
// queue hands it (at the time a routine is handed over, or at the time its
// last write is done), and the firmware thread waits until the worker gives
// the turn back (at a write, or when it has nothing left to run). Once the
// screen has closed, the writes take no time: what a rip still does after
// the close happens at the moment of the close.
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
// How long a paced worker waits for its turn while the screen's close
// method runs. A close method that waited for a routine would otherwise wait
// for ever; one that does not returns long before.
constexpr auto kCloseGrace = std::chrono::seconds(1);

thread_local bool on_worker = false;
thread_local std::stop_token worker_stop;

// The rest below with the mutex held.

void hand_back_turn() {
  k.worker_turn = false;
  k.changed.notify_all();
}

void stop_pacing_now() {
  k.paced = false;
  k.pacing_ends.reset();
  hand_back_turn();
  k.later_queued.notify_all();
}

// The event of the firmware thread's queue that gives the worker its turn
// and waits until it has given the turn back.
void give_worker_turn() {
  std::unique_lock lock(k.mutex);
  k.resume_queued = false;
  k.turn_key.reset();
  if (!k.paced) return;
  k.worker_turn = true;
  k.later_queued.notify_all();
  k.changed.wait(lock, [] { return !k.worker_turn || !k.paced; });
}

void queue_turn(int64_t at) {
  if (k.resume_queued) return;
  k.resume_queued = true;
  k.turn_key = queue_at(at, {give_worker_turn});
}

// A routine has been handed over: a paced worker with nothing under way gets
// its turn now.
void handed_over() {
  if (k.paced && !k.later_running) queue_turn(now_us());
  k.later_queued.notify_all();
}

// The worker's wait until `ready`; false once the worker is to stop. The
// grace of a closing screen ends the pacing when it runs out.
template <typename Ready>
bool worker_wait(std::unique_lock<std::mutex>& lock, Ready ready) {
  for (;;) {
    if (worker_stop.stop_requested()) return false;
    if (k.paced && k.pacing_ends && Clock::now() >= *k.pacing_ends) stop_pacing_now();
    if (ready()) return true;
    if (k.paced && k.pacing_ends) {
      const Clock::time_point until = *k.pacing_ends;
      k.later_queued.wait_until(lock, worker_stop, until, ready);
    } else {
      // Woken also when a closing screen sets the grace's end.
      k.later_queued.wait(lock, worker_stop, [&] { return ready() || k.pacing_ends.has_value(); });
    }
  }
}

const void* code(auto* routine) {
  return reinterpret_cast<const void*>(routine);
}

bool worker_parked() {
  std::lock_guard lock(k.mutex);
  return k.paced && !k.worker_turn;
}

}  // namespace

thread_local bool in_program = false;

void release_held_later() {
  std::lock_guard lock(k.mutex);
  if (k.held_later.empty()) return;
  k.later.insert(k.later.end(), k.held_later.begin(), k.held_later.end());
  k.held_later.clear();
  handed_over();
}

void end_pacing(bool ended) {
  std::lock_guard lock(k.mutex);
  if (!k.paced) return;
  if (ended) {
    k.pacing_ends.reset();
    k.writes_free = true;
    if (k.turn_key && k.turn_key->first > now_us()) {
      k.events.erase(*k.turn_key);
      k.turn_key = queue_at(now_us(), {give_worker_turn});
    }
  } else {
    k.pacing_ends = Clock::now() + kCloseGrace;
    k.later_queued.notify_all();
  }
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
  on_worker = true;
  worker_stop = stop;
  std::unique_lock lock(k.mutex);
  for (;;) {
    if (!worker_wait(lock, [] { return k.worker_turn || (!k.paced && !k.later.empty()); })) {
      return;
    }
    // The run stops at a fault: nothing handed over after it runs either.
    if (k.later_failed) k.later.clear();
    if (k.later.empty()) {
      hand_back_turn();
      continue;
    }
    const LaterCall call = k.later.front();
    k.later.pop_front();
    k.later_running = true;
    lock.unlock();
    std::exception_ptr failure;
    try {
      trace_event(Service::run_later, "later.run",
                  {Ptr{code(call.routine)}, int64_t{call.argument}});
      program().later(call.routine, call.argument);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    k.later_running = false;
    if (failure) {
      // The run stops at this fault: what was queued behind it never runs.
      if (!k.later_failed) k.later_fault = failure;
      k.later_failed = true;
      k.later.clear();
    }
    // A paced turn ends with the last routine there is to run.
    if (k.later.empty()) hand_back_turn();
    k.changed.notify_all();
  }
}

void wait_for_worker() {
  std::unique_lock lock(k.mutex);
  k.changed.wait_for(lock, kWorkerPatience, [] {
    const bool due = !k.events.empty() && k.events.begin()->first.first <= now_us();
    // A paced worker waiting for its turn is waiting for the clock.
    const bool parked = k.paced && !k.worker_turn;
    return due || parked || !k.follow_ups.empty() || (!k.later_running && k.later.empty()) ||
           k.later_fault || k.stop;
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
    // A paced worker waits for the clock, which is not to pass the limit:
    // the wait ends there.
    if (worker_parked()) {
      const auto due = next_due_us();
      if (now >= limit_us || !due || *due > limit_us) {
        run_until(limit_us);
        return;
      }
    }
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
  if (!routine) fault(std::string(service_label(Service::run_later)) + ": no routine");
  std::lock_guard lock(k.mutex);
  (in_program ? k.held_later : k.later).push_back({routine, argument});
  if (!in_program) handed_over();
}

void set_later_paced(bool on) {
  std::lock_guard lock(k.mutex);
  if (!on) {
    if (k.paced) stop_pacing_now();
    return;
  }
  k.paced = true;
  k.pacing_ends.reset();
  if (!k.later.empty() && !k.later_running) queue_turn(now_us());
}

void spend_later_write(uint32_t bytes) {
  if (!on_worker) return;
  {
    std::lock_guard lock(k.mutex);
    if (!k.paced) return;
    queue_turn(now_us() + (k.writes_free ? 0 : int64_t{bytes} * kLaterWriteUs / kLaterWriteUnit));
    hand_back_turn();
  }
  program().wait_outside([] {
    std::unique_lock lock(k.mutex);
    worker_wait(lock, [] { return k.worker_turn || !k.paced; });
  });
}

}  // namespace host::fw
