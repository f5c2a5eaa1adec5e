// The built-in player: the firmware calls its functions through the
// records' own pointers.
#include "host/firmware/program.h"

#include <atomic>

namespace host::fw {
namespace {

// Keeps no state: each call goes straight through the pointers in the record it is given. A task's
// missing handler is skipped here, but a screen's slot is called unchecked, so callers ask
// screen_has_methods and then screen_has first.
class NativeProgram : public Program {
 public:
  int32_t main(ProgramMain entry, const char* exename, const char* path) override {
    return entry(exename, path);
  }
  void task_create(const TaskDescriptor* descriptor, TaskRecord* task) override {
    if (descriptor->oncreate) descriptor->oncreate(task);
  }
  int32_t task_message(const TaskDescriptor* descriptor, TaskRecord* task,
                       const TaskMessage& message) override {
    // A task without a message handler answers 0.
    return descriptor->onmessage ? descriptor->onmessage(task, &message) : 0;
  }
  void task_close(const TaskDescriptor* descriptor, TaskRecord* task) override {
    if (descriptor->onclose) descriptor->onclose(task);
  }
  const WideString* task_name(const TaskDescriptor* descriptor) override {
    return &descriptor->name;
  }
  std::size_t screen_record_size() override { return sizeof(ScreenRecord); }
  bool screen_has_methods(const ScreenRecord* screen) override { return screen->methods; }
  // The key method takes a message and returns a result, so it does not fit slot()'s type and is
  // looked up apart. The method table itself must not be null.
  bool screen_has(const ScreenRecord* screen, ScreenMethod method) override {
    return method == ScreenMethod::kKey ? screen->methods->key != nullptr
                                        : slot(screen, method) != nullptr;
  }
  void screen_call(ScreenRecord* screen, ScreenMethod method) override {
    slot(screen, method)(screen);
  }
  int32_t screen_key(ScreenRecord* screen, const KeyEvent& event) override {
    // The message lives on this stack frame, so the key method may use its address only until it
    // returns.
    const KeyMessage message{0, &event};
    return screen->methods->key(screen, &message);
  }
  void timer(TimerRoutine routine, Timer* timer) override { routine(timer); }
  void later(LaterRoutine routine, int32_t argument) override { routine(argument); }
  const void* image() override { return ELF_BEGIN; }

 private:
  using Method = void (*)(ScreenRecord*);
  static Method slot(const ScreenRecord* screen, ScreenMethod method) {
    const ScreenMethods* methods = screen->methods;
    switch (method) {
      case ScreenMethod::kPaint:
        return methods->paint;
      case ScreenMethod::kCreate:
        return methods->create;
      case ScreenMethod::kClose:
        return methods->close;
      case ScreenMethod::kFocus:
        return methods->focus;
      // Yields null, so screen_call must not be given kKey; screen_key runs that method.
      case ScreenMethod::kKey:
        break;
    }
    return nullptr;
  }
};

// Null stands for the built-in player. The pointer is not owned, and being atomic it can be set on
// one thread while another reads it.
std::atomic<Program*> current{nullptr};

}  // namespace

Program& program() {
  static NativeProgram native;
  // Read once into a local, so that a set_program(nullptr) between the test and the use cannot
  // turn the result into a null reference.
  Program* set = current;
  return set ? *set : native;
}

void set_program(Program* program) {
  current = program;
}

}  // namespace host::fw
