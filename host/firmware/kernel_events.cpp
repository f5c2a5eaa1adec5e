// The kernel's event queue: what is due when, and the runs that work it off
// on the firmware thread. Timers are events that keep their key, so that a
// new start replaces the pending run.
#include "host/firmware/fault.h"
#include "host/firmware/kernel_state.h"
#include "host/firmware/program.h"
#include "host/firmware/sound.h"
#include "host/firmware/trace.h"

namespace host::fw {
namespace kernel {

Key queue_at(int64_t due, Event event) {
  const Key key{due, k.order++};
  k.events.emplace(key, std::move(event));
  k.changed.notify_all();
  return key;
}

void follow_up(std::function<void()> action) {
  std::lock_guard lock(k.mutex);
  k.follow_ups.push_back(std::move(action));
}

namespace {

// Once the image is released nothing of the program may run again.
void drop_everything() {
  std::lock_guard lock(k.mutex);
  k.events.clear();
  k.follow_ups.clear();
  k.timers.clear();
  k.paint.reset();
}

// The next action due at or before `limit`, with the clock moved to it.
std::function<void()> take_next(int64_t limit) {
  if (k.image_released) {
    drop_everything();
    return {};
  }
  std::unique_lock lock(k.mutex);
  if (!k.follow_ups.empty()) {
    auto action = std::move(k.follow_ups.front());
    k.follow_ups.pop_front();
    lock.unlock();
    wave_clock(now_us());
    return action;
  }
  if (k.events.empty() || k.events.begin()->first.first > limit) return {};
  auto node = k.events.extract(k.events.begin());
  if (node.mapped().timer) k.timers.erase(node.mapped().timer);
  if (k.paint == node.key()) k.paint.reset();
  lock.unlock();
  move_clock(node.key().first);
  return std::move(node.mapped().action);
}

}  // namespace

bool run_due(int64_t limit) {
  while (auto action = take_next(limit)) {
    call_program(action);
    rethrow_later_fault();
  }
  rethrow_later_fault();
  return !k.image_released;
}

}  // namespace kernel

using namespace kernel;

void run_idle() {
  run_due(now_us());
}

void run_until(int64_t until_us) {
  if (run_due(until_us)) move_clock(until_us);
}

void advance(int64_t duration_us) {
  run_until(now_us() + duration_us);
}

std::optional<int64_t> next_due_us() {
  std::lock_guard lock(k.mutex);
  if (!k.follow_ups.empty()) return now_us();
  if (k.events.empty()) return std::nullopt;
  return k.events.begin()->first.first;
}

void start_timer(Timer* timer, uint32_t ticks, TimerRoutine routine) {
  if (!timer || !routine)
    fault(std::string(service_label(Service::timer)) + ": no timer object or no routine");
  std::lock_guard lock(k.mutex);
  if (const auto pending = k.timers.find(timer); pending != k.timers.end()) {
    k.events.erase(pending->second);
  }
  const int64_t due = now_us() + static_cast<int64_t>(ticks) * kTickUs;
  k.timers[timer] = queue_at(due, {[timer, routine] {
                                     trace_event(Service::timer, "timer.run", {Ptr{timer}});
                                     program().timer(routine, timer);
                                   },
                                   timer});
}

void stop_timer(Timer* timer) {
  std::lock_guard lock(k.mutex);
  if (const auto pending = k.timers.find(timer); pending != k.timers.end()) {
    k.events.erase(pending->second);
    k.timers.erase(pending);
  }
}

}  // namespace host::fw
