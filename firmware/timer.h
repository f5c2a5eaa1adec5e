// Timers: a routine run once after a number of ticks.
#pragma once

#include <cstdint>

// The timer object; its content is the firmware's.
struct Timer {
  uint32_t words[4];
};
static_assert(sizeof(Timer) == 16);

extern "C" {

using TimerRoutine = void (*)(Timer* timer);

// Runs `routine` once after `ticks` ticks; a new start, also from
// inside the routine, replaces the pending one.
void fw_timer(Timer* timer, uint32_t ticks, TimerRoutine routine);
// Cancels the timer's pending run, if any.
void fw_timer_stop(Timer* timer);

}  // extern "C"
