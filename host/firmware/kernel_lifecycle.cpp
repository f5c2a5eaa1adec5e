// The task and its screen, from the loader's call to the task's end: the
// firmware's calls into the program's handlers and screen methods, each
// traced under the number of the service that set it up.
#include "firmware/display.h"
#include "host/firmware/fault.h"
#include "host/firmware/kernel_state.h"
#include "host/firmware/memory.h"
#include "host/firmware/program.h"
#include "host/firmware/trace.h"

namespace host::fw {
namespace kernel {

// Runs as the queued paint event or straight from open_screen. In the second case a repaint still
// queued is withdrawn, since this paint covers it; in the first, take_next has already cleared
// k.paint.
void paint_now() {
  {
    // The lock ends before the program is called: its paint method may ask for a repaint, which
    // takes the same mutex.
    std::lock_guard lock(k.mutex);
    if (k.paint) k.events.erase(*std::exchange(k.paint, std::nullopt));
  }
  if (!k.screen_is_open || !program().screen_has(k.screen, ScreenMethod::kPaint)) return;
  trace_event(Service::repaint, "screen.paint", {Ptr{k.screen}});
  program().screen_call(k.screen, ScreenMethod::kPaint);
}

namespace {

void end_task() {
  if (!k.task_created || k.task_ended) return;
  // Set before the close handler runs, so that a second queued end_task and any later message find
  // the task gone.
  k.task_ended = true;
  trace_event(Service::create_task, "task.close", {});
  program().task_close(k.descriptor, &k.task);
  // Looked at only after task_close, which may still stop timers; stop_timer needs this mutex too.
  std::lock_guard lock(k.mutex);
  if (!k.timers.empty()) {
    fault(std::string(service_label(Service::timer)) + ": " + std::to_string(k.timers.size()) +
          " timer still pending when the task ended; its routine would run in a program "
          "that is gone");
  }
}

int32_t deliver_message(int16_t kind, int32_t screen_id) {
  if (!k.task_created || k.task_ended) return 0;
  TaskMessage message{};
  message.kind = kind;
  message.screen_id = screen_id;
  trace_event(Service::create_task, "task.message", {int64_t{kind}, int64_t{screen_id}});
  const int32_t result = program().task_message(k.descriptor, &k.task, message);
  // The task ends by its own state, checked after each message, and only once this call has
  // returned.
  if (k.task.state == kTaskEnded) follow_up(end_task);
  return result;
}

}  // namespace

void close_now() {
  if (!k.screen_is_open) return;
  // Cleared first, so that keys and paints that come due from here on are dropped and a second
  // close does nothing.
  k.screen_is_open = false;
  {
    std::lock_guard lock(k.mutex);
    if (k.paint) k.events.erase(*std::exchange(k.paint, std::nullopt));
  }
  trace_event(Service::create_screen, "screen.close", {Ptr{k.screen}});
  end_pacing(false);
  if (program().screen_has(k.screen, ScreenMethod::kClose)) {
    program().screen_call(k.screen, ScreenMethod::kClose);
  }
  end_pacing(true);
  // A follow-up, so routines the close method handed to run-later reach the worker before the task
  // hears of the close.
  follow_up([] { deliver_message(kMessageScreenClosed, kScreenId); });
}

namespace {

void deliver_key(int32_t code_value, int16_t kind) {
  if (!k.screen_is_open || !program().screen_has(k.screen, ScreenMethod::kKey)) return;
  const KeyEvent event{0, kind, code_value};
  trace_event(Service::create_screen, "screen.key",
              {Ptr{k.screen}, int64_t{code_value}, int64_t{kind}});
  // Follow-ups run before queued events: of two keys pressed together, the second is dropped if
  // the first closes the screen.
  if (program().screen_key(k.screen, event) != 0) follow_up(close_now);
}

void open_screen() {
  ScreenRecord* screen = k.screen;
  trace_event(Service::create_screen, "screen.create", {Ptr{screen}});
  if (program().screen_has(screen, ScreenMethod::kCreate)) {
    program().screen_call(screen, ScreenMethod::kCreate);
  }
  trace_event(Service::create_screen, "screen.focus", {Ptr{screen}});
  if (program().screen_has(screen, ScreenMethod::kFocus)) {
    program().screen_call(screen, ScreenMethod::kFocus);
  }
  // Painted directly, so the first paint needs no request, and one made in create or focus does
  // not paint twice.
  paint_now();
}

}  // namespace
}  // namespace kernel

using namespace kernel;

int load(ProgramMain entry, const char* exename, const char* path) {
  if (k.loaded) fault("load: a program is loaded already");
  k.loaded = true;
  return call_program([&] { return program().main(entry, exename, path); });
}

void press(int32_t code_value, int16_t kind) {
  std::lock_guard lock(k.mutex);
  // Keys pressed at the same time keep their order through the queue's counter: (5000, 7) runs
  // before (5000, 8).
  queue_at(now_us(), {[code_value, kind] { deliver_key(code_value, kind); }});
}

void close_screen() {
  if (k.screen_is_open) follow_up(close_now);
}

int32_t send_task_message(int16_t kind, int32_t screen_id) {
  return call_program([&] { return deliver_message(kind, screen_id); });
}

bool screen_open() {
  return k.screen_is_open;
}
// The record pointer outlives the close, which tells a closed screen from one never created.
bool screen_closed() {
  return k.screen && !k.screen_is_open;
}
bool task_running() {
  return k.task_created && !k.task_ended;
}
// Still available after the task has ended, unlike the descriptor.
TaskRecord* task_record() {
  return k.task_created ? &k.task : nullptr;
}

const TaskDescriptor* task_descriptor() {
  return task_running() ? k.descriptor : nullptr;
}
ScreenRecord* screen_record() {
  return k.screen;
}

int32_t create_task(TaskDescriptor* descriptor) {
  if (!descriptor) fault(std::string(service_label(Service::create_task)) + ": no task descriptor");
  if (k.task_created)
    fault(std::string(service_label(Service::create_task)) + ": the program has a task already");
  k.descriptor = descriptor;
  k.task = {};
  k.task_created = true;
  // The create handler runs only after the program's call that created the task has returned with
  // the id.
  follow_up([] {
    trace_event(Service::create_task, "task.create", {});
    program().task_create(k.descriptor, &k.task);
  });
  return kTaskId;
}

int32_t create_screen(ScreenRecord* screen) {
  if (!task_running())
    fault(std::string(service_label(Service::create_screen)) + ": no task to own the screen");
  if (k.screen)
    fault(std::string(service_label(Service::create_screen)) + ": the task has a screen already");
  if (!screen || !program().screen_has_methods(screen)) {
    fault(std::string(service_label(Service::create_screen)) + ": no screen record or no methods");
  }
  // Faults only if the record starts in a held heap block and runs past its end; a record
  // elsewhere passes.
  check_span(screen, program().screen_record_size(), service_label(Service::create_screen));
  k.screen = screen;
  // Open before its create method has run; a key pressed meanwhile still arrives after it, because
  // open_screen is a follow-up.
  k.screen_is_open = true;
  follow_up(open_screen);
  return kScreenId;
}

}  // namespace host::fw

extern "C" void fw_repaint() {
  using namespace host::fw;
  using namespace host::fw::kernel;
  trace(Service::repaint, {});
  std::lock_guard lock(k.mutex);
  // Requests made while a paint is pending merge into it. The key is cleared before the paint
  // method runs, so a request from inside that method queues another paint.
  if (!k.paint) k.paint = queue_at(now_us(), {paint_now});
}
