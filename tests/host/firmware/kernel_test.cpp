// The kernel with a small program of the test's own: the order in which the
// firmware calls a task and its screen, timers, repaints and run-later.
#include "host/firmware/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "firmware/display.h"
#include "firmware/memory.h"
#include "firmware/tasks.h"
#include "firmware/timer.h"
#include "host/firmware/fault.h"
#include "host/firmware/firmware.h"

namespace {

using host::fw::Fault;

// What the program does differently from a well-behaved one.
struct Faults {
  bool keeps_block = false;        // main allocates a block it never releases
  bool ignores_close = false;      // the message handler never ends the task
  bool keeps_image = false;        // the close handler never schedules the release
  bool leaves_timer = false;       // a timer is still pending when the task ends
  bool repaints_in_paint = false;  // the first paint asks for another
};

// Global because the handlers below get no pointer to the test. SetUp clears it, so a test sets
// its flags after that.
Faults faults;
// Guards calls, which is written from the firmware thread and, through Release, from the run-later
// worker.
std::mutex calls_mutex;
std::vector<std::string> calls;  // what the firmware called, in order
// Must outlive OnCreate, since its handlers are called long after that returns.
ScreenRecord screen;
Timer stray;

void Note(const std::string& call) {
  std::lock_guard lock(calls_mutex);
  calls.push_back(call);
}

// Returns a copy, so callers can search it without holding the lock.
std::vector<std::string> Calls() {
  std::lock_guard lock(calls_mutex);
  return calls;
}

std::ptrdiff_t Count(const std::string& call) {
  const auto now = Calls();
  return std::count(now.begin(), now.end(), call);
}

void Paint(ScreenRecord*) {
  Note("paint");
  // The flag is cleared as it is read, so one paint asks for one more. If it stayed set, each
  // paint would ask for another and the kernel would never become idle.
  if (std::exchange(faults.repaints_in_paint, false)) fw_repaint();
}
void Create(ScreenRecord*) {
  Note("create");
}
void Close(ScreenRecord*) {
  Note("close");
}
void Focus(ScreenRecord*) {
  Note("focus");
}
void Unfocus(ScreenRecord*) {
  Note("unfocus");
}
// Returning 1 for kKeyExit closes the screen, which is how a key press leads to the end of the
// task; other keys return 0 and leave it open.
int32_t Key(ScreenRecord*, const KeyMessage* message) {
  Note("key " + std::to_string(message->event->code) + " " + std::to_string(message->event->kind));
  return message->event->code == kKeyExit ? 1 : 0;
}

// Filled by position, so the order must match the fields of ScreenMethods.
const ScreenMethods kMethods = {Paint,   Create,  Close,   Focus,   Unfocus, Key,
                                nullptr, nullptr, nullptr, nullptr, nullptr};

// Runs on the run-later worker and frees the program's image, the last step of a normal run.
void Release(int32_t) {
  Note("release");
  fw_free_routine()(ELF_BEGIN);
}

// Ends the task only when the closed screen is the task's own. Setting the state is enough: the
// kernel calls OnClose after this returns.
int32_t OnMessage(TaskRecord* task, const TaskMessage* message) {
  Note("message " + std::to_string(message->kind) + " " + std::to_string(message->screen_id));
  if (!faults.ignores_close && message->kind == kMessageScreenClosed &&
      message->screen_id == task->screen_id) {
    task->state = kTaskEnded;
  }
  return 1;
}

void OnCreate(TaskRecord* task) {
  Note("task create");
  screen = {};
  screen.methods = &kMethods;
  task->screen_id = fw_create_screen(&screen);
  // 1000 ticks of 5 ms are five seconds, so the timer is still pending when the task ends.
  if (faults.leaves_timer) fw_timer(&stray, 1000, [](Timer*) {});
}

void OnClose(TaskRecord*) {
  Note("task close");
  // Run-later starts the release only after this handler has returned, so the image is not freed
  // while its own code is running.
  if (!faults.keeps_image) fw_run_later(Release, 0);
}

TaskDescriptor descriptor = {OnMessage, OnCreate, OnClose, 44, 1, nullptr, {}};

int Main(const char*, const char*) {
  Note("main");
  // This array is gone once Main returns, while the task's handlers run after that, so they must
  // not depend on it.
  uint8_t scratch[44];
  fw_create_task(&descriptor, scratch, 0);
  // The pointer is dropped on purpose; the Leak case expects these 100 bytes in the fault's
  // message.
  if (faults.keeps_block) fw_alloc(100);
  Note("main returns");
  return 0;
}

class KernelRun : public ::testing::Test {
 protected:
  void SetUp() override {
    host::fw::boot({});
    faults = {};
    std::lock_guard lock(calls_mutex);
    calls.clear();
  }
  void TearDown() override { host::fw::reset_kernel({}); }

  static void Load() { EXPECT_EQ(host::fw::load(Main, "0:\\test.elf", "0:\\a.mp3"), 0); }
};

// Keys pressed before the task has started wait for its screen.
TEST_F(KernelRun, LifecycleRunsInTheFirmwaresOrder) {
  Load();
  // Key notes this press as "key 60 405"; the exit key below, pressed with the default kind,
  // becomes "key 12 403".
  host::fw::press(kKeyDown, kKeyRepeat);
  host::fw::press(kKeyExit);
  host::fw::finish();
  const int32_t id = host::fw::task_record()->screen_id;
  const std::vector<std::string> expected = {
      "main",       "main returns", "task create", "create", "focus",
      "paint",      "key 60 405",   "key 12 403",  "close",  "message 152 " + std::to_string(id),
      "task close", "release"};
  EXPECT_EQ(Calls(), expected);
  EXPECT_TRUE(host::fw::ended());
  EXPECT_FALSE(host::fw::task_running());
}

TEST_F(KernelRun, KeysAfterTheCloseReachNothing) {
  Load();
  host::fw::press(kKeyExit);
  host::fw::press(kKeyUp);
  host::fw::finish();
  // The text must be exactly what Key would note for kKeyUp, or a count of 0 would prove nothing.
  EXPECT_EQ(Count("key 59 403"), 0);
}

struct EndCase {
  const char* name;
  Faults faults;
  const char* message;  // the start of the fault's message
};

class KernelRunEnd : public KernelRun, public ::testing::WithParamInterface<EndCase> {};

TEST_P(KernelRunEnd, FaultsWhenTheProgramCannotEndCleanly) {
  // Set after SetUp has cleared the flags and before Load, because Main already reads keeps_block.
  faults = GetParam().faults;
  Load();
  try {
    host::fw::finish();
    FAIL() << "no fault";
  } catch (const Fault& fault) {
    // rfind from position 0 finds the text only at the very start, so this tests a prefix; the
    // rest of the message may vary.
    EXPECT_EQ(std::string(fault.what()).rfind(GetParam().message, 0), 0u) << fault.what();
  }
}

// Each case breaks one rule and leaves the others kept, so the fault can be traced to that flag.
// The case names become part of the test names.
INSTANTIATE_TEST_SUITE_P(
    Faults, KernelRunEnd,
    ::testing::Values(
        EndCase{"Leak", {.keeps_block = true}, "leak: 1 block still held: @1 (100 bytes)"},
        EndCase{"TaskStays", {.ignores_close = true}, "the task did not end"},
        EndCase{"ImageKept", {.keeps_image = true}, "the program did not release"},
        EndCase{"TimerLeft", {.leaves_timer = true}, "timer (0x4D): 1 timer still"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(KernelRun, ImageReleasedTwiceFaults) {
  Load();
  host::fw::finish();
  // finish has already run Release, so this second call must be refused.
  EXPECT_THROW(fw_free_routine()(ELF_BEGIN), Fault);
}

// Timers: which runs, when, in what order.
struct TimerOp {
  int timer;  // index into the test's timers; -1 stops instead
  uint32_t ticks;
  // When this is 0 or more, it is the index of the timer to stop, and the other two fields are
  // ignored.
  int stop = -1;
};

struct TimerCase {
  const char* name;
  std::vector<TimerOp> ops;
  std::vector<std::string> runs;  // "timer@ms"
};

Timer timers[4];
std::vector<std::string> runs;
int rearms_left;

void Ran(Timer* timer) {
  // The index comes from the pointer's place in the array, so Ran works only for elements of
  // timers.
  runs.push_back(std::to_string(timer - timers) + "@" + std::to_string(host::fw::now_ms()));
  // Timer 3 re-arms itself for 8 ticks, as the playback tick does.
  if (timer == &timers[3] && rearms_left-- > 0) fw_timer(timer, 8, Ran);
}

class KernelTimers : public KernelRun, public ::testing::WithParamInterface<TimerCase> {};

// Needs no program: timers run on the booted kernel alone. The operations are made before the
// clock moves, so ticks count from 0 ms.
TEST_P(KernelTimers, RunOnceAtTheirTickInOrder) {
  runs.clear();
  rearms_left = 2;
  for (const TimerOp& op : GetParam().ops) {
    if (op.stop >= 0) {
      fw_timer_stop(&timers[op.stop]);
    } else {
      fw_timer(&timers[op.timer], op.ticks, Ran);
    }
  }
  // One second in microseconds, or 200 ticks, well past the latest timer in the cases. The clock
  // must reach the full second even though the timers finish sooner.
  host::fw::advance(1'000'000);
  EXPECT_EQ(runs, GetParam().runs);
  EXPECT_EQ(host::fw::now_ms(), 1000);
}

// A tick is 5 ms, so 3 ticks give "0@15". Starting a pending timer again replaces its due time
// instead of adding a run. Timer 3 first runs at 16 * 5 = 80 ms, then its two re-arms of 8 ticks
// add 40 ms each: 120 and 160.
INSTANTIATE_TEST_SUITE_P(
    Cases, KernelTimers,
    ::testing::Values(TimerCase{"DueOrder", {{0, 3}, {1, 1}, {2, 2}}, {"1@5", "2@10", "0@15"}},
                      TimerCase{"SameTickKeepsStartOrder", {{1, 2}, {0, 2}}, {"1@10", "0@10"}},
                      TimerCase{"RestartSooner", {{0, 3}, {0, 1}}, {"0@5"}},
                      TimerCase{"RestartLater", {{0, 1}, {0, 4}}, {"0@20"}},
                      TimerCase{"StopCancels", {{0, 1}, {1, 2}, {-1, 0, 0}}, {"1@10"}},
                      TimerCase{"StopOfAnIdleTimer", {{-1, 0, 2}, {1, 1}}, {"1@5"}},
                      TimerCase{"ZeroTicksRunsNow", {{0, 0}}, {"0@0"}},
                      TimerCase{"RearmFromItsRoutine", {{3, 16}}, {"3@80", "3@120", "3@160"}}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(KernelRun, TimersWaitForTheClock) {
  runs.clear();
  fw_timer(&timers[0], 4, Ran);
  // Four ticks are 20,000 microseconds, so this stops one short and the timer must not run yet.
  host::fw::advance(19'999);
  EXPECT_TRUE(runs.empty());
  host::fw::advance(1);
  EXPECT_EQ(runs, std::vector<std::string>{"0@20"});
}

// Repaints: requests made before a paint are one paint.
struct RepaintCase {
  const char* name;
  int requests;
  bool repaint_in_paint;
  int paints;  // after the first one of the screen's creation
};

class KernelRepaint : public KernelRun, public ::testing::WithParamInterface<RepaintCase> {};

TEST_P(KernelRepaint, RequestsBeforeAPaintAreOnePaint) {
  Load();
  // Lets the paint of the screen's creation happen first, so it is not counted and does not use up
  // the flag set below.
  host::fw::run_idle();
  faults.repaints_in_paint = GetParam().repaint_in_paint;
  const auto before = Count("paint");
  for (int i = 0; i < GetParam().requests; ++i) fw_repaint();
  host::fw::run_idle();
  const auto after = Count("paint");
  EXPECT_EQ(after - before, GetParam().paints);
  host::fw::finish();
}

// In the last case the two requests merge into one paint, and the request made during that paint
// brings a second.
INSTANTIATE_TEST_SUITE_P(Cases, KernelRepaint,
                         ::testing::Values(RepaintCase{"None", 0, false, 0},
                                           RepaintCase{"One", 1, false, 1},
                                           RepaintCase{"ThreeCoalesce", 3, false, 1},
                                           RepaintCase{"AskedDuringThePaint", 2, true, 2}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(KernelRun, NoPaintAfterTheScreenClosed) {
  Load();
  host::fw::run_idle();
  // Left pending when the screen closes, so the close has to drop it.
  fw_repaint();
  host::fw::close_screen();
  host::fw::finish();
  const auto calls_now = Calls();
  const auto close = std::find(calls_now.begin(), calls_now.end(), "close");
  // The search starts at the close because the paint of the creation, before it, is expected.
  EXPECT_EQ(std::find(close, calls_now.end(), "paint"), calls_now.end());
}

// Run-later: one worker beside the firmware thread, routines in order.
std::mutex later_mutex;
std::vector<int32_t> later_order;
std::vector<std::thread::id> later_threads;
// Atomic because the timer handler reads it without taking later_mutex.
std::atomic<bool> later_ran;

void Later(int32_t argument) {
  std::lock_guard lock(later_mutex);
  later_order.push_back(argument);
  later_threads.push_back(std::this_thread::get_id());
  later_ran = true;
}

TEST_F(KernelRun, RunLaterRunsInOrderOnOneOtherThread) {
  later_order.clear();
  later_threads.clear();
  for (int32_t i = 1; i <= 3; ++i) fw_run_later(Later, i);
  // Waits until the worker has finished, so the vectors can be read below without the lock.
  host::fw::wait_idle(0);
  EXPECT_FALSE(host::fw::later_busy());
  EXPECT_EQ(later_order, (std::vector<int32_t>{1, 2, 3}));
  ASSERT_EQ(later_threads.size(), 3u);
  EXPECT_NE(later_threads[0], std::this_thread::get_id());
  EXPECT_EQ(later_threads[1], later_threads[0]);
  EXPECT_EQ(later_threads[2], later_threads[0]);
}

// A routine handed over by a handler starts only once the handler has
// returned, however long it takes.
TEST_F(KernelRun, RunLaterWaitsForTheHandlerToReturn) {
  later_ran = false;
  // Static, so the lambda can reach it without a capture.
  static bool ran_inside;
  // Starts as true, so the test also fails if the timer never runs.
  ran_inside = true;
  fw_timer(&timers[0], 1, [](Timer*) {
    fw_run_later(Later, 9);
    // Gives the worker ample time to start Later too early, if it were going to.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ran_inside = later_ran;
  });
  // 5000 microseconds are one tick, exactly when the timer is due.
  host::fw::advance(5000);
  host::fw::wait_idle(5000);
  EXPECT_FALSE(ran_inside);
  EXPECT_TRUE(later_ran);
}

TEST_F(KernelRun, FaultOnTheWorkerIsRethrownOnTheFirmwareThread) {
  later_order.clear();
  fw_run_later([](int32_t) { host::fw::fault("free (0x15): @9 was released already"); }, 0);
  // Queued behind the failing routine to show that a fault stops the queue.
  fw_run_later(Later, 5);
  try {
    // The fault raised on the worker comes out of this call, where the test can catch it.
    host::fw::wait_idle(0);
    FAIL() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_STREQ(fault.what(), "free (0x15): @9 was released already");
  }
  EXPECT_TRUE(later_order.empty());  // nothing queued behind the fault ran
}

}  // namespace
