// The host firmware's kernel: the firmware thread's ordered queue of events
// (task handlers, screen methods, timer routines), the emulated clock that
// moves between them, and the run-later worker.
//
// The thread that calls the run functions below is the firmware thread: it
// runs every task handler, screen method and timer routine, one at a time.
// Run-later routines run in order on a worker thread of their own, beside
// it, each starting only after the call that handed it over has returned; a
// fault raised there is carried back and rethrown by the next run function
// on the firmware thread.
//
// Besides the service calls, the trace shows the firmware's own calls into
// the program, under the number of the service that set them up:
//   0x107 task.create, task.message KIND ID = RESULT, task.close
//   0x137 screen.create, screen.focus, screen.key CODE KIND = RESULT,
//         screen.close          0x172 screen.paint
//   0x4D timer.run TIMER         0x171 later.run ROUTINE ARGUMENT
#pragma once

#include <cstdint>
#include <optional>

#include "firmware/keys.h"
#include "firmware/tasks.h"
#include "firmware/timer.h"
#include "host/firmware/fault.h"
#include "host/firmware/program.h"

namespace host::fw {

// ---- Runs: what the host program and the tests drive.

// Calls `entry` (or the image's main, see program.h) as the loader does and returns its result. A
// task it creates starts (its create handler runs) at the next run function.
int load(ProgramMain entry, const char* exename, const char* path);

// Queues a key event for the screen's key method; ignored while no screen is
// open. A non-zero result of the key method closes the screen.
void press(int32_t code, int16_t kind = kKeyPress);

// Closes the screen as the firmware does at power-off: close method, task
// message 152, and so on. Nothing when no screen is open.
void close_screen();

// Sends the task a message now and returns the handler's result; a task
// whose state has become -3 then ends. Nothing (0) when no task runs.
int32_t send_task_message(int16_t kind, int32_t screen_id);

// Runs every event due now, and what those events set off.
void run_idle();
// Runs every event due up to `until_us` in order, moving the clock to each
// one and finally to `until_us` itself. Stops early once the run has ended.
void run_until(int64_t until_us);
void advance(int64_t duration_us);
// Runs events until no run-later routine runs or waits. The clock moves on
// to timers only while the worker is busy and the firmware thread has
// nothing else to do, never past `limit_us`.
void wait_idle(int64_t limit_us);

// The time of the earliest queued event, if any.
std::optional<int64_t> next_due_us();

// Asks the run to end, from any thread (a signal's watcher, the sound
// device's, a failed output): the next run function on the firmware thread
// throws `stop`, and a realtime wait for the wall clock ends at once. Only
// the first request of a run counts; the screen can then be closed as at
// power-off (finish) without another request cutting that short.
void request_stop(const Stop& stop);
// Whether the run's stop has waited more than kStopGraceMs of wall time for
// the call into the player then running to return. The file services then
// read nothing more (end of file), so that a call that reads on and on (a
// scan of gigabytes for a frame) ends and the run ends with it.
bool stop_overdue();
inline constexpr int64_t kStopGraceMs = 100;
// Throws the stop asked for and not yet thrown, if any (between runs).
void rethrow_stop();
// A stop has cut a call into the program short (an image's call that would
// not return): the program can no longer be held to its end, its image
// released and its blocks given back, and finish does not fault for them.
void note_cut_short();

// Paces the clock to the wall clock from now on (--realtime).
void set_realtime(bool on);

// Ties the run-later worker to the emulated clock from now on (a headless
// run), so that a run is the same every time: the worker and the firmware
// thread take turns instead of running side by side. A routine handed over
// starts as an event at the time it was handed over; its file writes take
// emulated time (kLaterWriteUs per kLaterWriteUnit bytes, for a write that
// reaches past the file's end; one within the file takes none), during which the
// firmware thread runs what comes due; the routine goes on as an event at
// the time its write is done. After the screen has closed, writes take no
// time.
void set_later_paced(bool on);
inline constexpr int64_t kLaterWriteUs = 50'000;
inline constexpr int64_t kLaterWriteUnit = 8192;
// A file write of `bytes` made on the worker: in a paced run, waits until
// the emulated clock has moved on by its time. Nothing otherwise.
void spend_later_write(uint32_t bytes);

bool later_busy();          // a run-later routine runs or waits
bool screen_open();         // created and not yet closed
bool screen_closed();       // a screen was created and has been closed
bool task_running();        // created and not yet ended
bool ended();               // the program's image has been released
TaskRecord* task_record();  // the record the firmware keeps; null before the task
// The descriptor the program created its task from; null before the task
// and after it has ended.
const TaskDescriptor* task_descriptor();
ScreenRecord* screen_record();  // the screen's record; null before the screen

// Closes the screen if it is open (as at power-off), runs on until the
// program has released its image, then reports every
// block it still holds (all but the screen record, which the firmware keeps).
// Faults when the run cannot end: a task that outlives its closed screen, an
// image never released, a block still held.
void finish();

// ---- The services' side (tasks.cpp, timer.cpp).

int32_t create_task(TaskDescriptor* descriptor);
int32_t create_screen(ScreenRecord* screen);
void start_timer(Timer* timer, uint32_t ticks, TimerRoutine routine);
void stop_timer(Timer* timer);
void queue_later(LaterRoutine routine, int32_t argument);

}  // namespace host::fw
