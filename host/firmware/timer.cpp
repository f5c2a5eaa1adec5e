// Timer services: a timer's run is an event of the kernel's queue, due
// `ticks` x 5 ms from now.
#include "firmware/timer.h"

#include "host/firmware/kernel.h"
#include "host/firmware/trace.h"

using host::fw::Ptr;
using host::fw::Service;
using host::fw::trace;

extern "C" void fw_timer(Timer* timer, uint32_t ticks, TimerRoutine routine) {
  trace(Service::timer, {Ptr{timer}, int64_t{ticks}, Ptr{reinterpret_cast<const void*>(routine)}});
  host::fw::start_timer(timer, ticks, routine);
}

extern "C" void fw_timer_stop(Timer* timer) {
  trace(Service::timer_stop, {Ptr{timer}});
  host::fw::stop_timer(timer);
}
