// The kernel keeps the task descriptor to itself, so the program's call of
// the create-task service is wrapped at link time (-Wl,--wrap, set in
// CMakeLists.txt for everything that links this library): the wrapper notes
// the descriptor, exactly as the firmware is given it, and hands the call on
// unchanged. Only the firmware thread creates the task and reads the name.
#include "host/app/task_name.h"

#include "firmware/tasks.h"
#include "host/firmware/kernel.h"
#include "host/firmware/trace.h"

namespace {
const TaskDescriptor* descriptor = nullptr;
}

extern "C" int32_t __real_fw_create_task(TaskDescriptor* task, void* scratch, int32_t zero);

extern "C" int32_t __wrap_fw_create_task(TaskDescriptor* task, void* scratch, int32_t zero) {
  descriptor = task;
  return __real_fw_create_task(task, scratch, zero);
}

namespace host::app {

std::string task_name() {
  if (!descriptor || !host::fw::task_running()) return {};
  return host::fw::wide_text(&descriptor->name);
}

}  // namespace host::app
