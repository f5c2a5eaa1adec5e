// The kernel: one ordered queue of events for the firmware thread, keyed by
// due time and then by the order they were queued in, and one run-later
// worker beside it.
//
// An event that sets off more firmware work (the task's creation opens its
// screen, a key closes it, the close is reported to the task, the task ends)
// queues it as a follow-up, which runs before anything else in the queue:
// so a key pressed while the program starts reaches a screen that has been
// created, focused and painted, and nothing slips in between the close of the
// screen and the end of the task.
//
// Timers and repaints keep their pending event's key, so that a new start
// replaces a timer's pending run and repeated repaint requests stay one
// paint. The run-later worker takes the same lock to queue repaints and
// timers; no player code ever runs under it. A routine handed to run-later
// by the program's code on the firmware thread reaches the worker only once
// that code has returned, as the handset promises.
#include "host/firmware/kernel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "firmware/display.h"
#include "host/firmware/fault.h"
#include "host/firmware/firmware.h"
#include "host/firmware/memory.h"
#include "host/firmware/sound.h"
#include "host/firmware/trace.h"

extern "C" {
// Stands for the loaded image: releasing it releases the program.
uint8_t ELF_BEGIN[16];
}

namespace host::fw {
namespace {

using Clock = std::chrono::steady_clock;
using Key = std::pair<int64_t, uint64_t>;  // due time, then order of queuing

constexpr int32_t kTaskId = 1;
constexpr int32_t kScreenId = 2;
constexpr int64_t kTickUs = kTickMs * 1000;
// How long the firmware thread waits for the worker before it lets the
// clock move on to the next timer.
constexpr auto kWorkerPatience = std::chrono::milliseconds(10);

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

Kernel k;
// Declared after the kernel so that it is joined before the kernel goes.
std::jthread worker;

// Set on the firmware thread while it runs the program's code. A routine
// handed to run-later meanwhile is held until that call has returned.
thread_local bool in_program = false;

// Runs `call` as the firmware's call into the program, then lets the worker
// have what it handed to run-later.
template <typename Call>
auto call_program(Call&& call) {
  struct Release {
    bool outer = !std::exchange(in_program, true);
    ~Release() {
      if (!outer) return;
      in_program = false;
      std::lock_guard lock(k.mutex);
      if (k.held_later.empty()) return;
      k.later.insert(k.later.end(), k.held_later.begin(), k.held_later.end());
      k.held_later.clear();
      k.later_queued.notify_all();
    }
  } release;
  return call();
}

const void* code(auto* routine) {
  return reinterpret_cast<const void*>(routine);
}

// Queues `event` at `due` (mutex held).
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

void rethrow_later_fault() {
  std::exception_ptr fault;
  {
    std::lock_guard lock(k.mutex);
    fault = std::exchange(k.later_fault, nullptr);
  }
  if (fault) std::rethrow_exception(fault);
}

int64_t wall_now_us() {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - k.wall_origin);
  return k.emulated_origin + elapsed.count();
}

// Moves the clock on to `t` (never back), pacing it to the wall clock when
// asked, and lets the wave player play up to there.
void move_clock(int64_t t) {
  if (t > now_us()) {
    if (k.realtime) {
      std::this_thread::sleep_until(k.wall_origin +
                                    std::chrono::microseconds(t - k.emulated_origin));
    }
    set_now_us(t);
  }
  wave_clock(now_us());
}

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

// Runs everything due up to `limit`; false once the run has ended.
bool run_due(int64_t limit) {
  while (auto action = take_next(limit)) {
    call_program(action);
    rethrow_later_fault();
  }
  rethrow_later_fault();
  return !k.image_released;
}

// ---- Screen and task.

void paint_now() {
  {
    std::lock_guard lock(k.mutex);
    if (k.paint) k.events.erase(*std::exchange(k.paint, std::nullopt));
  }
  if (!k.screen_is_open || !k.screen->methods->paint) return;
  trace(0x172, "screen.paint", {Ptr{k.screen}});
  k.screen->methods->paint(k.screen);
}

void end_task() {
  if (!k.task_created || k.task_ended) return;
  k.task_ended = true;
  trace(0x107, "task.close", {});
  if (k.descriptor->onclose) k.descriptor->onclose(&k.task);
  std::lock_guard lock(k.mutex);
  if (!k.timers.empty()) {
    fault("timer (0x4D): " + std::to_string(k.timers.size()) +
          " timer still pending when the task ended; its routine would run in a program "
          "that is gone");
  }
}

int32_t deliver_message(int16_t kind, int32_t screen_id) {
  if (!k.task_created || k.task_ended) return 0;
  TaskMessage message{};
  message.kind = kind;
  message.screen_id = screen_id;
  trace(0x107, "task.message", {int64_t{kind}, int64_t{screen_id}});
  const int32_t result = k.descriptor->onmessage ? k.descriptor->onmessage(&k.task, &message) : 0;
  if (k.task.state == kTaskEnded) follow_up(end_task);
  return result;
}

void close_now() {
  if (!k.screen_is_open) return;
  k.screen_is_open = false;
  {
    std::lock_guard lock(k.mutex);
    if (k.paint) k.events.erase(*std::exchange(k.paint, std::nullopt));
  }
  trace(0x137, "screen.close", {Ptr{k.screen}});
  if (k.screen->methods->close) k.screen->methods->close(k.screen);
  follow_up([] { deliver_message(kMessageScreenClosed, kScreenId); });
}

void deliver_key(int32_t code_value, int16_t kind) {
  if (!k.screen_is_open || !k.screen->methods->key) return;
  const KeyEvent event{0, kind, code_value};
  const KeyMessage message{0, &event};
  trace(0x137, "screen.key", {Ptr{k.screen}, int64_t{code_value}, int64_t{kind}});
  if (k.screen->methods->key(k.screen, &message) != 0) follow_up(close_now);
}

void open_screen() {
  ScreenRecord* screen = k.screen;
  const ScreenMethods* methods = screen->methods;
  trace(0x137, "screen.create", {Ptr{screen}});
  if (methods->create) methods->create(screen);
  trace(0x137, "screen.focus", {Ptr{screen}});
  if (methods->focus) methods->focus(screen);
  paint_now();
}

// ---- Run-later and the image.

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
      call.routine(call.argument);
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

bool release_image(void* block) {
  if (block != ELF_BEGIN || k.image_released.exchange(true)) return false;
  std::lock_guard lock(k.mutex);
  k.changed.notify_all();
  return true;
}

// Waits a little for the worker to finish or for an event to come due now.
void wait_for_worker() {
  std::unique_lock lock(k.mutex);
  k.changed.wait_for(lock, kWorkerPatience, [] {
    const bool due = !k.events.empty() && k.events.begin()->first.first <= now_us();
    return due || !k.follow_ups.empty() || (!k.later_running && k.later.empty()) || k.later_fault;
  });
}

std::string leak_report(const std::vector<BlockInfo>& held) {
  constexpr std::size_t kShown = 10;
  std::string text = "leak: " + std::to_string(held.size()) + " block" +
                     (held.size() == 1 ? "" : "s") + " still held: ";
  for (std::size_t i = 0; i < held.size() && i < kShown; ++i) {
    if (i) text += ", ";
    text += "@" + std::to_string(held[i].id) + " (" + std::to_string(held[i].size) + " bytes)";
  }
  if (held.size() > kShown) text += ", and " + std::to_string(held.size() - kShown) + " more";
  return text;
}

}  // namespace

// ---- Runs.

int load(ProgramMain entry, const char* exename, const char* path) {
  if (k.loaded) fault("load: a program is loaded already");
  k.loaded = true;
  return call_program([&] { return entry(exename, path); });
}

void press(int32_t code_value, int16_t kind) {
  std::lock_guard lock(k.mutex);
  queue_at(now_us(), {[code_value, kind] { deliver_key(code_value, kind); }});
}

void close_screen() {
  if (k.screen_is_open) follow_up(close_now);
}

int32_t send_task_message(int16_t kind, int32_t screen_id) {
  return call_program([&] { return deliver_message(kind, screen_id); });
}

void run_idle() {
  run_due(now_us());
}

void run_until(int64_t until_us) {
  if (run_due(until_us)) move_clock(until_us);
}

void advance(int64_t duration_us) {
  run_until(now_us() + duration_us);
}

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

std::optional<int64_t> next_due_us() {
  std::lock_guard lock(k.mutex);
  if (!k.follow_ups.empty()) return now_us();
  if (k.events.empty()) return std::nullopt;
  return k.events.begin()->first.first;
}

void set_realtime(bool on) {
  k.realtime = on;
  k.wall_origin = Clock::now();
  k.emulated_origin = now_us();
}

bool later_busy() {
  std::lock_guard lock(k.mutex);
  return k.later_running || !k.later.empty();
}

bool screen_open() {
  return k.screen_is_open;
}
bool screen_closed() {
  return k.screen && !k.screen_is_open;
}
bool task_running() {
  return k.task_created && !k.task_ended;
}
bool ended() {
  return k.image_released;
}
TaskRecord* task_record() {
  return k.task_created ? &k.task : nullptr;
}

const TaskDescriptor* task_descriptor() {
  return task_running() ? k.descriptor : nullptr;
}
ScreenRecord* screen_record() {
  return k.screen;
}

void finish() {
  for (;;) {
    run_idle();
    if (k.screen_is_open) {
      follow_up(close_now);
      continue;
    }
    if (later_busy()) {
      wait_for_worker();
      rethrow_later_fault();
      continue;
    }
    rethrow_later_fault();
    if (k.image_released) break;
    if (task_running() && !k.screen) fault("the task never created its screen");
    if (task_running()) {
      fault("the task did not end after its screen closed (task state " +
            std::to_string(k.task.state) + ")");
    }
    fault("the program did not release its image (ELF_BEGIN) at its end");
  }
  std::vector<BlockInfo> held = held_blocks();
  std::erase_if(held, [](const BlockInfo& block) {
    return block.start == reinterpret_cast<const uint8_t*>(k.screen);
  });
  if (!held.empty()) fault(leak_report(held));
}

// ---- The services' side.

int32_t create_task(TaskDescriptor* descriptor) {
  if (!descriptor) fault("create_task (0x107): no task descriptor");
  if (k.task_created) fault("create_task (0x107): the program has a task already");
  k.descriptor = descriptor;
  k.task = {};
  k.task_created = true;
  follow_up([] {
    trace(0x107, "task.create", {});
    if (k.descriptor->oncreate) k.descriptor->oncreate(&k.task);
  });
  return kTaskId;
}

int32_t create_screen(ScreenRecord* screen) {
  if (!task_running()) fault("create_screen (0x137): no task to own the screen");
  if (k.screen) fault("create_screen (0x137): the task has a screen already");
  if (!screen || !screen->methods) fault("create_screen (0x137): no screen record or no methods");
  check_span(screen, sizeof(ScreenRecord), "create_screen (0x137)");
  k.screen = screen;
  k.screen_is_open = true;
  follow_up(open_screen);
  return kScreenId;
}

void start_timer(Timer* timer, uint32_t ticks, TimerRoutine routine) {
  if (!timer || !routine) fault("timer (0x4D): no timer object or no routine");
  std::lock_guard lock(k.mutex);
  if (const auto pending = k.timers.find(timer); pending != k.timers.end()) {
    k.events.erase(pending->second);
  }
  const int64_t due = now_us() + static_cast<int64_t>(ticks) * kTickUs;
  k.timers[timer] = queue_at(due, {[timer, routine] {
                                     trace(0x4D, "timer.run", {Ptr{timer}});
                                     routine(timer);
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

void queue_later(LaterRoutine routine, int32_t argument) {
  if (!routine) fault("run_later (0x171): no routine");
  std::lock_guard lock(k.mutex);
  (in_program ? k.held_later : k.later).push_back({routine, argument});
  if (!in_program) k.later_queued.notify_all();
}

// The worker goes first, so that no routine of the last run is left
// running into this one.
void reset_kernel(const Config&) {
  if (worker.joinable()) {
    worker.request_stop();
    worker.join();
  }
  {
    std::lock_guard lock(k.mutex);
    k.events.clear();
    k.follow_ups.clear();
    k.timers.clear();
    k.paint.reset();
    k.later.clear();
    k.held_later.clear();
    k.later_running = false;
    k.later_fault = nullptr;
  }
  k.image_released = false;
  k.loaded = false;
  k.descriptor = nullptr;
  k.task = {};
  k.task_created = false;
  k.task_ended = false;
  k.screen = nullptr;
  k.screen_is_open = false;
  k.realtime = false;
  set_now_us(0);
  set_foreign_release(release_image);
  worker = std::jthread(later_loop);
}

}  // namespace host::fw

extern "C" void fw_repaint() {
  using namespace host::fw;
  trace(0x172, "repaint", {});
  std::lock_guard lock(k.mutex);
  if (!k.paint) k.paint = queue_at(now_us(), {paint_now});
}
