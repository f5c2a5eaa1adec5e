// The task name lives in the task-name header of the descriptor the program
// created its task from; only the firmware thread reads it.
#include "host/app/task_name.h"

#include "firmware/tasks.h"
#include "host/firmware/kernel.h"
#include "host/firmware/trace.h"

namespace host::app {

std::string task_name() {
  const TaskDescriptor* descriptor = host::fw::task_descriptor();
  return descriptor ? host::fw::wide_text(host::fw::program().task_name(descriptor))
                    : std::string();
}

}  // namespace host::app
