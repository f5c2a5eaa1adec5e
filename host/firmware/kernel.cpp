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
//
// Its parts: the event queue and the runs (kernel_events.cpp), the clock's
// pacing (kernel_pacing.cpp), the task and screen lifecycle
// (kernel_lifecycle.cpp), the run-later worker (kernel_later.cpp) and the
// end-of-run report (kernel_report.cpp). This file holds the state they
// share, the image and the fresh start.
#include <thread>

#include "host/firmware/kernel_state.h"
#include "host/firmware/memory.h"
#include "host/firmware/program.h"

extern "C" {
// Stands for the loaded image: releasing it releases the program.
uint8_t ELF_BEGIN[16];
}

namespace host::fw {
namespace kernel {

Kernel k;

}  // namespace kernel

using namespace kernel;

namespace {

// Declared after the kernel, in the same file, so that it is joined before
// the kernel goes.
std::jthread worker;

bool release_image(void* block) {
  if (block != program().image() || k.image_released.exchange(true)) return false;
  std::lock_guard lock(k.mutex);
  k.changed.notify_all();
  return true;
}

}  // namespace

bool ended() {
  return k.image_released;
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
    k.later_failed = false;
    k.stop = nullptr;
    k.stop_requested = false;
    k.stop_asked_ns = 0;
    k.cut_short = false;
    k.paced = false;
    k.worker_turn = false;
    k.resume_queued = false;
    k.writes_free = false;
    k.turn_key.reset();
    k.pacing_ends.reset();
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
