// Task, screen and run-later services; the kernel does the work.
#include "firmware/tasks.h"

#include "host/firmware/kernel.h"
#include "host/firmware/memory.h"
#include "host/firmware/trace.h"

using host::fw::Ptr;
using host::fw::Service;
using host::fw::service_label;
using host::fw::trace;

extern "C" int32_t fw_create_task(TaskDescriptor* descriptor, void* scratch, int32_t zero) {
  // The scratch area is the caller's; the firmware keeps a task record of its own.
  host::fw::check_span(scratch, sizeof(TaskRecord), service_label(Service::create_task));
  const int32_t id = host::fw::create_task(descriptor);
  trace(Service::create_task, {Ptr{descriptor}, Ptr{scratch}, int64_t{zero}}, id);
  return id;
}

extern "C" int32_t fw_create_screen(ScreenRecord* screen) {
  const int32_t id = host::fw::create_screen(screen);
  trace(Service::create_screen, {Ptr{screen}}, id);
  return id;
}

extern "C" void fw_run_later(LaterRoutine routine, int32_t argument) {
  trace(Service::run_later, {Ptr{reinterpret_cast<const void*>(routine)}, int64_t{argument}});
  host::fw::queue_later(routine, argument);
}
