// The program's entry, its task and screen, start-up and teardown, driven
// through the host firmware as the loader and the firmware drive them.
#include "shell/entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "firmware/sound.h"
#include "host/firmware/kernel.h"
#include "host/firmware/memory.h"
#include "host/firmware/trace.h"
#include "playback/output.h"
#include "playback/track_source.h"
#include "shell/state.h"
#include "tests/support/harness.h"

namespace plinkor::test {
namespace {

using ::testing::TestWithParam;

std::vector<std::string> Names(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  for (const std::string& line : lines) names.emplace_back(TraceName(line));
  return names;
}

// Gives 0 for an address the host finds no block for. Trace lines name a freed block by this id,
// as in "free @12", so the tests build the lines they expect from it.
uint64_t IdOf(const void* block) {
  const auto info = host::fw::find_block(block);
  return info ? info->id : 0;
}

// With no path, start-up still returns 0 but asks for neither memory nor a task. It queues one
// run_later, and after Close the program has ended with no block held.
TEST(Entry, NullPathCreatesNothingAndReleasesTheImage) {
  Harness h;
  EXPECT_EQ(h.Start(nullptr), 0);
  EXPECT_TRUE(h.Lines("alloc").empty());
  EXPECT_TRUE(h.Lines("create_task").empty());
  EXPECT_EQ(h.Lines("run_later").size(), 1u);
  EXPECT_FALSE(host::fw::task_running());
  h.Close();
  EXPECT_TRUE(host::fw::ended());
  EXPECT_TRUE(host::fw::held_blocks().empty());
}

struct PathCase {
  const char* name;
  std::size_t length;  // of the start path
  // Equals length up to 255; beyond that the rest of the path is dropped, so 300 gives 255.
  std::size_t kept;
};

class StartPath : public TestWithParam<PathCase> {};

// Start puts the path in two places, filename and slot 0 of files, and both must cut it at the
// same point.
TEST_P(StartPath, FilenameAndSlotZeroKeepTheWholePathUpTo255Characters) {
  // "0:\" and then letters, distinct along the path so a wrong cut shows.
  std::string path = "0:\\";
  while (path.size() < GetParam().length) path += static_cast<char>('a' + path.size() % 26);
  Harness h;
  ASSERT_EQ(h.Start(path.c_str()), 0);
  const std::string kept = path.substr(0, GetParam().kept);
  EXPECT_EQ(std::string(filename), kept);
  EXPECT_EQ(std::string(files), kept);
  // Slot 0 holds the start path but is not counted: the playlist is still empty.
  EXPECT_EQ(numfiles, 0);
  h.Close();
}

INSTANTIATE_TEST_SUITE_P(Lengths, StartPath,
                         ::testing::Values(PathCase{"Short", 12, 12}, PathCase{"Long200", 200, 200},
                                           PathCase{"Exactly255", 255, 255},
                                           PathCase{"TooLong300", 300, 255}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(Entry, DefaultsWithoutASettingsFile) {
  Harness h;
  // Values other than the defaults, written after the harness is built, so the checks below pass
  // only if start-up assigns the defaults itself.
  loop = 1;
  randomplay = 1;
  SoftVol = 16;
  fromplaylist = 1;
  h.Start("0:\\a.mp3");
  EXPECT_EQ(numfiles, 0);
  EXPECT_EQ(loop, 0);
  EXPECT_EQ(randomplay, 0);
  EXPECT_EQ(SoftVol, 1);
  EXPECT_EQ(Volume, 2);
  EXPECT_EQ(fromplaylist, 0);
  h.Close();
}

TEST(Entry, StartUpCreatesTaskThenScreenAndNamesTheTask) {
  Harness h;
  h.Start("0:\\a.mp3");
  EXPECT_TRUE(NamesInOrder(
      h.Lines(), {"create_task", "ws_format", "task.create", "alloc", "zero", "free_routine",
                  "create_screen", "screen.create", "screen.focus", "screen.paint"}));
  EXPECT_EQ(host::fw::wide_text(&MAINCSM.name), "Plinkor");
  const ScreenRecord* screen = host::fw::screen_record();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->canvas, &Canvas);
  EXPECT_EQ(screen->methods, &gui_methods);
  EXPECT_EQ(screen->two, 2u);
  EXPECT_NE(screen->release, nullptr);
  EXPECT_EQ(screen->state, kScreenFocused);
  // The task remembers its screen's id, which maincsm_onmessage compares with the id in a closing
  // message.
  EXPECT_EQ(host::fw::task_record()->screen_id, MAINGUI_ID);
  EXPECT_EQ(host::fw::task_record()->state, 0);
  EXPECT_EQ(Canvas.right, 129);
  EXPECT_EQ(Canvas.bottom, 129);
  h.Close();
}

struct MessageCase {
  const char* name;
  int16_t kind;
  int32_t screen_id;  // the record holds 7
  int32_t state_after;
};

class Message : public TestWithParam<MessageCase> {};

// Calls the handler directly on a hand-made record. It returns 1 whether or not the message
// concerns the task; what tells the cases apart is state, which goes from 0 to -3 when both kind
// and screen id match.
TEST_P(Message, OnlyTheClosingOfOurScreenEndsTheTask) {
  TaskRecord task{};
  task.screen_id = 7;
  TaskMessage message{};
  message.kind = GetParam().kind;
  message.screen_id = GetParam().screen_id;
  EXPECT_EQ(maincsm_onmessage(&task, &message), 1);
  EXPECT_EQ(task.state, GetParam().state_after);
  EXPECT_EQ(task.screen_id, 7);
}

// Each row after the first breaks one condition. -104 has the same low byte as 152 (152 - 256 =
// -104), so a comparison cut to eight bits would wrongly end the task.
INSTANTIATE_TEST_SUITE_P(Kinds, Message,
                         ::testing::Values(MessageCase{"OurScreenClosed", 152, 7, -3},
                                           MessageCase{"OtherScreenClosed", 152, 8, 0},
                                           MessageCase{"OtherKindSameId", 151, 7, 0},
                                           MessageCase{"NegativeKind", -104, 7, 0}),
                         [](const auto& c) { return std::string(c.param.name); });

// Sends the right kind with a wrong id, then another kind with the right id. Idle work runs before
// the checks, so an ending that was merely queued would show.
TEST(Entry, MessagesForOtherScreensLeaveTheRunGoing) {
  Harness h;
  h.Start("0:\\a.mp3");
  EXPECT_EQ(host::fw::send_task_message(kMessageScreenClosed, MAINGUI_ID + 1), 1);
  EXPECT_EQ(host::fw::send_task_message(3, MAINGUI_ID), 1);
  host::fw::run_idle();
  EXPECT_TRUE(host::fw::task_running());
  EXPECT_TRUE(host::fw::screen_open());
  h.Close();
}

struct LifecycleCase {
  const char* name;
  void (*method)(ScreenRecord*);
  uint8_t before;
  uint8_t after;
};

class Lifecycle : public TestWithParam<LifecycleCase> {};

// Runs one method on a zeroed record with only the state byte set. Creating gives 1 and focusing
// gives 2; losing focus steps 2 back to 1 and leaves 1 and 0 alone, so a late unfocus does not
// turn a closed screen into a created one.
TEST_P(Lifecycle, MethodsKeepTheStateByte) {
  ScreenRecord screen{};
  screen.state = GetParam().before;
  GetParam().method(&screen);
  EXPECT_EQ(screen.state, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Methods, Lifecycle,
                         ::testing::Values(LifecycleCase{"Create", onCreate, 0, 1},
                                           LifecycleCase{"Focus", onFocus, 1, 2},
                                           LifecycleCase{"UnfocusFocused", onUnfocus, 2, 1},
                                           LifecycleCase{"UnfocusCreated", onUnfocus, 1, 1},
                                           LifecycleCase{"UnfocusClosed", onUnfocus, 0, 0}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(Entry, ScreenSlotsAndDescriptor) {
  EXPECT_EQ(gui_methods.slot6, nullptr);
  EXPECT_EQ(gui_methods.slot10, nullptr);
  EXPECT_EQ(gui_methods.method8(), 0);
  EXPECT_EQ(gui_methods.method9(), 0);
  EXPECT_EQ(MAINCSM.record_size, 44u);
  EXPECT_EQ(MAINCSM.one, 1u);
  EXPECT_EQ(*MAINCSM.minus11, -11);
  EXPECT_EQ(MAINCSM.name.body, maincsm_name_body);
  EXPECT_EQ(MAINCSM.name.mark1, kWideMark1);
  EXPECT_EQ(MAINCSM.name.mark2, kWideMark2);
  EXPECT_EQ(MAINCSM.name.capacity, 139u);
}

TEST(Entry, KillDataHandsTheBlockToTheRoutineAndReturnsItsResult) {
  // The lambda can reach seen without a capture because seen is static, and a lambda without
  // captures converts to a plain function pointer. Setting seen to null first keeps a repeated run
  // from passing on an old value.
  static void* seen;
  seen = nullptr;
  const ReleaseRoutine routine = [](void* block) -> int32_t {
    seen = block;
    return 42;
  };
  int32_t block;
  EXPECT_EQ(kill_data(&block, routine), 42);
  EXPECT_EQ(seen, &block);
}

// The exit key closes the screen; the firmware reports it to the task, the
// task ends, and the image goes in the run-later process.
TEST(Entry, ExitKeyEndsTheProgramInOrder) {
  Harness h;
  h.Start("0:\\a.mp3");
  // Drops the start-up lines, so that nothing traced there, such as free_routine, can stand in for
  // an event expected below.
  h.ClearTrace();
  h.Press(kKeyExit);
  h.Close();
  EXPECT_TRUE(
      NamesInOrder(h.Lines(), {"screen.key", "screen.close", "timer_stop", "free", "task.message",
                               "task.close", "run_later", "later.run", "free_routine", "free"}))
      << ::testing::PrintToString(Names(h.Lines()));
  EXPECT_TRUE(host::fw::ended());
  // A single key line shows that Close pressed no exit key of its own after the one above.
  EXPECT_EQ(h.Lines("screen.key").size(), 1u);
}

TEST(Entry, CloseReleasesTheRunsBuffersInOrderAndLeavesOnlyTheScreen) {
  Harness h;
  h.Start("0:\\a.mp3");
  // Built before Close, while the pointers still name live blocks. The order of the list is the
  // order of release that is required.
  const std::vector<std::string> wanted = {
      "free @" + std::to_string(IdOf(showfilename)), "free @" + std::to_string(IdOf(files)),
      "free @" + std::to_string(IdOf(MenuItems)),    "free @" + std::to_string(IdOf(filename)),
      "free @" + std::to_string(IdOf(curpath)),
  };
  const std::string image = "free @" + std::to_string(IdOf(ima1));
  const std::string scratch = "free @" + std::to_string(IdOf(wave));
  ScreenRecord* screen = host::fw::screen_record();
  *WaveControl(WaveParams) = 128;
  h.Close();  // faults on any block still held but the screen record

  std::vector<std::string> frees;
  for (const std::string& line : h.Lines("free")) frees.push_back(line.substr(line.find("free")));
  auto at = frees.begin();
  for (const std::string& free : wanted) {
    // The search resumes at the last match, so a block freed earlier than the one before it in the
    // list is not found.
    at = std::find(at, frees.end(), free);
    ASSERT_NE(at, frees.end()) << free << " missing or out of order in "
                               << ::testing::PrintToString(frees);
  }
  // The image and the block scratch go in AudioTerminate, after the rest.
  EXPECT_NE(std::find(at, frees.end(), image), frees.end());
  // The search position still stands on the last wanted block, so image and scratch must follow it
  // but may come in either order.
  EXPECT_NE(std::find(at, frees.end(), scratch), frees.end());
  // Set to 128 before Close, so 0 shows that the teardown clears it.
  EXPECT_EQ(*WaveControl(WaveParams), 0);
  EXPECT_EQ(screen->state, kScreenClosed);
  const auto held = host::fw::held_blocks();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].start, reinterpret_cast<const uint8_t*>(screen));
}

// Whether the tick is still pending decides who releases the track: the
// teardown, or the tick's own stop before it. Either way it goes once (a
// second release faults) and nothing is left (a leak faults).
TEST(Entry, CloseReleasesTheTrackOnlyWhileTheTickIsPending) {
  for (const bool stopped_by_tick : {false, true}) {
    SCOPED_TRACE(stopped_by_tick ? "stopped by the tick" : "tick pending");
    Harness h;
    h.Start("0:\\a.mp3");
    EXPECT_EQ(TickPending, 1);
    if (stopped_by_tick) {
      // Does by hand what the tick's own stop does: the track is released and the pending flag
      // dropped, and the teardown must then leave the track alone.
      FreeMp3();
      TickPending = 0;
    }
    EXPECT_NO_THROW(h.Close());
    EXPECT_EQ(TickPending, 0);
  }
}

}  // namespace
}  // namespace plinkor::test
