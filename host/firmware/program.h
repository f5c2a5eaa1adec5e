// How the firmware calls into the program: the player built into this
// program (native calls through the records' function pointers), or a
// linked handset image on the emulated processor. The kernel makes every
// call into the program through here, and reads the records' function
// slots only through here, since an image's records have the handset's
// 32-bit layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "firmware/tasks.h"
#include "firmware/timer.h"
#include "host/firmware/fault.h"

namespace host::fw {

// The program's entry point, as the loader calls it (the player's main,
// renamed ElfMain in the host build).
using ProgramMain = int (*)(const char* exename, const char* path);

enum class ScreenMethod { kPaint, kCreate, kClose, kFocus, kKey };

class Program {
 public:
  virtual ~Program() = default;

  // The program's main; the built-in player's is `entry`.
  virtual int32_t main(ProgramMain entry, const char* exename, const char* path) = 0;

  // The task's handlers, with the firmware's task record.
  virtual void task_create(const TaskDescriptor* descriptor, TaskRecord* task) = 0;
  virtual int32_t task_message(const TaskDescriptor* descriptor, TaskRecord* task,
                               const TaskMessage& message) = 0;
  virtual void task_close(const TaskDescriptor* descriptor, TaskRecord* task) = 0;
  // The task-name header inside the descriptor.
  virtual const WideString* task_name(const TaskDescriptor* descriptor) = 0;

  // The screen record's size, and whether it has a method table.
  virtual std::size_t screen_record_size() = 0;
  virtual bool screen_has_methods(const ScreenRecord* screen) = 0;
  // Whether the screen's method table fills the slot of `method`.
  virtual bool screen_has(const ScreenRecord* screen, ScreenMethod method) = 0;
  // Runs one of the screen's methods (not the key method); its slot is filled.
  virtual void screen_call(ScreenRecord* screen, ScreenMethod method) = 0;
  // Runs the key method, whose slot is filled, and returns its result.
  virtual int32_t screen_key(ScreenRecord* screen, const KeyEvent& event) = 0;

  virtual void timer(TimerRoutine routine, Timer* timer) = 0;
  virtual void later(LaterRoutine routine, int32_t argument) = 0;

  // Runs `wait`, a service call's wait for the other thread (a paced
  // run-later routine's write waiting for the clock), with the program's
  // processor free for the other thread meanwhile.
  virtual void wait_outside(const std::function<void()>& wait) { wait(); }

  // The first byte of the program's image: releasing it releases the program.
  virtual const void* image() = 0;

  // A stop of the run was asked for (request_stop), from any thread. A call
  // into the program on the firmware thread that does not return soon
  // after is cut short, throwing the stop, so that the run can end as any
  // stopped run does. The built-in player's calls cannot be cut short.
  virtual void interrupt(const Stop& stop) { static_cast<void>(stop); }
};

// The program the kernel calls into: the built-in player unless an image
// was set (null: the built-in player again). The caller keeps `program`
// alive until it sets another.
Program& program();
void set_program(Program* program);

}  // namespace host::fw
