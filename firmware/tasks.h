// Tasks, screens and the run-later process, with the records the firmware
// and the program exchange. On the handset every word is 32 bits and the
// records have the sizes noted; on a 64-bit host the pointer words widen.
#pragma once

#include <cstdint>

#include "firmware/memory.h"
#include "firmware/text.h"

struct TaskRecord;
struct TaskMessage;
struct ScreenRecord;
struct KeyMessage;

// The task descriptor, 44 bytes: handlers, the task record's size and the
// task-name header (a wide-string header whose body the program provides).
struct TaskDescriptor {
  int32_t (*onmessage)(TaskRecord* task, const TaskMessage* message);
  void (*oncreate)(TaskRecord* task);
  void (*onclose)(TaskRecord* task);
  uint32_t record_size;  // 44
  uint32_t one;          // 1
  const int32_t* minus11;
  WideString name;
};

// The task record the firmware keeps, 44 bytes.
struct TaskRecord {
  int32_t reserved0[4];
  int32_t state;  // bytes 16-19: 0 running, -3 ends the task
  int32_t word5;  // bytes 20-23
  int32_t reserved1[4];
  int32_t screen_id;  // bytes 40-43
};
static_assert(sizeof(TaskRecord) == 44);

// A task message: its kind, and for kind 152 the id of the screen concerned.
struct TaskMessage {
  int16_t reserved0;
  int16_t kind;  // bytes 2-3
  int32_t reserved1;
  int32_t screen_id;  // bytes 8-11
};
constexpr int16_t kMessageScreenClosed = 152;
constexpr int32_t kTaskEnded = -3;

// A key event, reached from the key method's message.
struct KeyEvent {
  int16_t reserved;
  int16_t kind;  // bytes 2-3: kKeyPress or kKeyRepeat
  int32_t code;  // bytes 4-7
};
struct KeyMessage {
  uint32_t reserved;
  const KeyEvent* event;  // the message's second word
};

// The screen's drawing area.
struct Canvas {
  int16_t left, top, right, bottom;
};

// The screen's methods, 11 slots.
struct ScreenMethods {
  void (*paint)(ScreenRecord* screen);
  void (*create)(ScreenRecord* screen);
  void (*close)(ScreenRecord* screen);
  void (*focus)(ScreenRecord* screen);
  void (*unfocus)(ScreenRecord* screen);
  int32_t (*key)(ScreenRecord* screen, const KeyMessage* message);
  void* slot6;
  int32_t (*kill_data)(void* block, ReleaseRoutine release);
  int32_t (*method8)();
  int32_t (*method9)();
  void* slot10;
};

// The screen record, 64 bytes on the handset.
struct ScreenRecord {
  const Canvas* canvas;          // bytes 0-3
  const ScreenMethods* methods;  // bytes 4-7
  uint32_t word2;                // bytes 8-11
  uint8_t state;                 // byte 12: 0 closed, 1 created, 2 focused
  uint8_t reserved0[3];
  uint32_t reserved1[4];   // bytes 16-31
  ReleaseRoutine release;  // bytes 32-35
  uint32_t reserved2[3];   // bytes 36-47
  uint32_t two;            // bytes 48-51: 2
  uint32_t reserved3[3];   // bytes 52-63
};

// Byte offsets of the words a reader from outside the program (the
// emulator, on a host whose pointers are wider) takes from these records,
// in the handset's 32-bit layout; the 32-bit build checks each against the
// declarations.
constexpr uint32_t kDescriptorBytes = 44;
constexpr uint32_t kDescriptorOnMessageAt = 0;
constexpr uint32_t kDescriptorOnCreateAt = 4;
constexpr uint32_t kDescriptorOnCloseAt = 8;
constexpr uint32_t kDescriptorNameAt = 24;
constexpr uint32_t kKeyMessageEventAt = 4;
constexpr uint32_t kKeyMessageBytes = 8;
constexpr uint32_t kMethodPaintAt = 0;
constexpr uint32_t kMethodCreateAt = 4;
constexpr uint32_t kMethodCloseAt = 8;
constexpr uint32_t kMethodFocusAt = 12;
constexpr uint32_t kMethodKeyAt = 20;
constexpr uint32_t kScreenMethodsAt = 4;
constexpr uint32_t kScreenMethodsBytes = 44;
constexpr uint32_t kScreenRecordBytes = 64;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TaskDescriptor) == kDescriptorBytes);
static_assert(__builtin_offsetof(TaskDescriptor, onmessage) == kDescriptorOnMessageAt);
static_assert(__builtin_offsetof(TaskDescriptor, oncreate) == kDescriptorOnCreateAt);
static_assert(__builtin_offsetof(TaskDescriptor, onclose) == kDescriptorOnCloseAt);
static_assert(__builtin_offsetof(TaskDescriptor, name) == kDescriptorNameAt);
static_assert(sizeof(KeyMessage) == kKeyMessageBytes);
static_assert(__builtin_offsetof(KeyMessage, event) == kKeyMessageEventAt);
static_assert(sizeof(ScreenRecord) == kScreenRecordBytes);
static_assert(sizeof(ScreenMethods) == kScreenMethodsBytes);
static_assert(__builtin_offsetof(ScreenMethods, paint) == kMethodPaintAt);
static_assert(__builtin_offsetof(ScreenMethods, create) == kMethodCreateAt);
static_assert(__builtin_offsetof(ScreenMethods, close) == kMethodCloseAt);
static_assert(__builtin_offsetof(ScreenMethods, focus) == kMethodFocusAt);
static_assert(__builtin_offsetof(ScreenMethods, key) == kMethodKeyAt);
static_assert(__builtin_offsetof(ScreenRecord, methods) == kScreenMethodsAt);
static_assert(__builtin_offsetof(ScreenRecord, release) == 32);
static_assert(__builtin_offsetof(ScreenRecord, two) == 48);
static_assert(__builtin_offsetof(ScreenRecord, state) == 12);
#endif

extern "C" {

using LaterRoutine = void (*)(int32_t argument);

// The first byte of the program's image; releasing it releases the program.
extern uint8_t ELF_BEGIN[];

// Creates a task from its descriptor; `scratch` is 44 bytes.
int32_t fw_create_task(TaskDescriptor* descriptor, void* scratch, int32_t zero);
// Creates the screen (create, focus, then a paint) and returns its id.
int32_t fw_create_screen(ScreenRecord* screen);
// Runs `routine(argument)` in the firmware's run-later process, after
// the caller has returned.
void fw_run_later(LaterRoutine routine, int32_t argument);

}  // extern "C"
