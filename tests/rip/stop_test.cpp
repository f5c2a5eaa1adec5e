// The stop key against the rip's countdown, step by step. Each side runs on
// a thread of its own and is held before every step it takes on a shared
// byte (a load, a store or a swap: what the handset can do in one step);
// the test lets one step through at a time and plays every order in which
// the two sides' steps can come. The key side is the real RipStop, the rip
// side the real RipBegin and RipCountDown with the steps with which the rip
// ends (RipToFile's reads and writes of the counters, without its files).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "rip/rip.h"
#include "shell/shared_byte.h"
#include "shell/state.h"

namespace plinkor::test {
namespace {

enum Phase : int { kIdle, kRunning, kHeld, kDone, kQuit };

// The side the calling thread plays, or -1.
thread_local int side_of_thread = -1;

struct Stage;
Stage* stage = nullptr;

// Two threads, each playing one side's body once per run, and the steps
// they take so far. A side is held before each step until it is let through.
struct Stage {
  std::function<void()> body[2];
  std::atomic<int> phase[2] = {kIdle, kIdle};
  std::atomic<bool> go[2] = {false, false};
  std::atomic<int> steps = 0;
  std::thread threads[2];

  Stage() {
    stage = this;
    SharedByteStep = [] {
      const int side = side_of_thread;
      if (side < 0) return;
      stage->phase[side] = kHeld;
      while (!stage->go[side].exchange(false)) std::this_thread::yield();
    };
    for (int side = 0; side < 2; ++side) {
      threads[side] = std::thread([this, side] {
        side_of_thread = side;
        for (;;) {
          int now;
          while ((now = phase[side].load()) == kIdle || now == kDone) std::this_thread::yield();
          if (now == kQuit) return;
          body[side]();
          phase[side] = kDone;
        }
      });
    }
  }
  ~Stage() {
    for (auto& p : phase) {
      while (p.load() == kRunning || p.load() == kHeld) std::this_thread::yield();
      p = kQuit;
    }
    for (auto& t : threads) t.join();
    SharedByteStep = nullptr;
    stage = nullptr;
  }

  bool Moving(int side) const {
    const int now = phase[side].load();
    return now == kRunning;
  }

  // One run: at each point where both sides could step, the side that
  // `plan` names (0 past its end). Calls `still` whenever both sides are
  // held or done. Returns the choices made.
  std::vector<int> Play(const std::vector<int>& plan, const std::function<void()>& still) {
    steps = 0;
    for (int side = 0; side < 2; ++side) {
      go[side] = false;
      phase[side] = kRunning;
    }
    std::vector<int> choices;
    for (;;) {
      while (Moving(0) || Moving(1)) std::this_thread::yield();
      still();
      const bool done0 = phase[0] == kDone, done1 = phase[1] == kDone;
      if (done0 && done1) break;
      int next = done0 ? 1 : 0;
      if (!done0 && !done1) {
        next = choices.size() < plan.size() ? plan[choices.size()] : 0;
        choices.push_back(next);
      }
      ++steps;
      phase[next] = kRunning;
      go[next] = true;
    }
    return choices;
  }
};

// The next order after `choices` in depth-first order; false when every
// order has been played.
bool NextPlan(std::vector<int>& choices) {
  while (!choices.empty() && choices.back() == 1) choices.pop_back();
  if (choices.empty()) return false;
  choices.back() = 1;
  return true;
}

struct Case {
  const char* name;
  int units;  // the rip's length
  int stops;  // stops while it runs
  // The stop key as the key dispatch takes it, only while Ripping is 1 or
  // more; else the teardown's stop, at any moment.
  bool key;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class StopAgainstCountDown : public ::testing::TestWithParam<Case> {};

// In every order: no unit begins once a stop has returned; a stop is taken
// once, and the rip writes at most the unit then in progress; RipLen never
// goes up, Ripping never goes up once it has been set, and the progress
// shown never goes back; both counters end at 0.
TEST_P(StopAgainstCountDown, EveryOrderOfTheirStepsKeepsTheStop) {
  const Case& c = GetParam();
  const auto n = static_cast<int8_t>(c.units);

  // What each side saw, written by its own thread between steps.
  std::vector<int> unit_begun_at;                  // the steps taken when each unit's check passed
  std::vector<int> stop_result, stop_returned_at;  // of the stops taken
  std::atomic<int> units_begun = 0;
  std::atomic<bool> key_inside = false;

  Stage s;
  s.body[0] = [&] {
    for (int i = 0; i < c.stops; ++i) {
      if (c.key && LoadByte(Ripping) < 1) continue;
      key_inside = true;
      stop_result.push_back(RipStop());
      key_inside = false;
      stop_returned_at.push_back(s.steps.load());
    }
  };
  s.body[1] = [&] {
    const int8_t chosen = RipBegin();
    if (chosen >= 1) {
      while (LoadByte(RipLen) >= 1) {
        unit_begun_at.push_back(s.steps.load());
        ++units_begun;
        if (RipCountDown() < 1) break;
      }
    }
    StoreByte(Ripping, 0);
    StoreByte(RipLen, 0);
  };

  std::vector<int> plan;
  int orders = 0;
  do {
    ++orders;
    unit_begun_at.clear();
    stop_result.clear();
    stop_returned_at.clear();
    units_begun = 0;
    RipLen.store(n);
    Ripping.store(0);
    int8_t last_len = n, last_ripping = 0;
    int last_shown = -1;
    bool ripping_set = false;
    std::string fault;
    plan = s.Play(plan, [&] {
      if (!fault.empty()) return;
      const int8_t len = RipLen.load(), ripping = Ripping.load();
      if (len > last_len) {
        fault = "RipLen went up from " + std::to_string(last_len) + " to " + std::to_string(len);
      }
      if (ripping > n) fault = "Ripping " + std::to_string(ripping) + " above the length";
      // The paint runs where the keys do: it never sees the key side in the
      // middle of a stop, only the rip side anywhere.
      if (key_inside) return;
      if (ripping_set && ripping > last_ripping) fault = "Ripping went up again";
      // The share the progress bar shows, as the paint works it out.
      int shown = -1;
      if (ripping >= 1) shown = 100 * std::clamp(ripping - len, 0, int{ripping}) / ripping;
      if (shown >= 0 && shown < last_shown) {
        fault = "the progress went back from " + std::to_string(last_shown) + " % to " +
                std::to_string(shown) + " %";
      }
      if (ripping != 0) ripping_set = true;
      last_len = len;
      last_ripping = ripping;
      last_shown = shown;
    });
    SCOPED_TRACE(testing::Message()
                 << "order " << orders << " of choices " << ::testing::PrintToString(plan));
    ASSERT_EQ(fault, "");
    ASSERT_EQ(RipLen.load(), 0);
    ASSERT_EQ(Ripping.load(), 0);
    const int made = static_cast<int>(unit_begun_at.size());
    ASSERT_LE(made, c.units);
    int taken = 0;
    for (size_t i = 0; i < stop_result.size(); ++i) {
      for (int begun : unit_begun_at) {
        ASSERT_LE(begun, stop_returned_at[i]) << "a unit began after stop " << i << " had returned";
      }
      // What a stop took from RipLen: the units not yet counted, of which
      // the rip writes the one in progress, if any. (0: it took nothing,
      // the rip having counted its last unit or ending; -1: the rip took
      // the stop in its countdown.)
      if (stop_result[i] >= 1) {
        ++taken;
        ASSERT_TRUE(made == c.units - stop_result[i] || made == c.units - stop_result[i] + 1)
            << made << " units made, " << stop_result[i] << " taken by the stop";
      }
    }
    ASSERT_LE(taken, 1) << "a stop was taken twice";
    if (stop_result.empty()) {
      ASSERT_EQ(made, c.units);
    }
  } while (NextPlan(plan));
  RecordProperty("orders", orders);
  // So that the enumeration is known to have branched: C(a+b, b) orders for
  // sides of a and b steps, far more than a handful.
  EXPECT_GT(orders, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Rips, StopAgainstCountDown,
    ::testing::Values(Case{"OneUnitOneKey", 1, 1, true}, Case{"TwoUnitsOneKey", 2, 1, true},
                      Case{"ThreeUnitsOneKey", 3, 1, true}, Case{"OneUnitTwoKeys", 1, 2, true},
                      Case{"TwoUnitsTwoKeys", 2, 2, true}, Case{"TwoUnitsTeardown", 2, 1, false},
                      Case{"ThreeUnitsTeardown", 3, 1, false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace plinkor::test
