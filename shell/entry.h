// The program's entry from the loader, its one task and its one screen:
// start-up, the task's handlers, the screen's lifecycle methods, teardown and
// the final release of the program's image.
//
// `main(exename, path)` is the loader's entry point (renamed ElfMain in the
// host build, whose program has a main of its own); whoever loads the
// program declares it.
#pragma once

#include <cstdint>

#include "firmware/memory.h"
#include "firmware/tasks.h"

// Start-up: the shared buffers, the start track in filename and playlist slot
// 0, the settings, then playback. Returns 0.
int32_t onstart(const char* exename, const char* path);
// Writes the task's name into the task-name header of MAINCSM.
void UpdateCSMname();

// The task's handlers.
void maincsm_oncreate(TaskRecord* task);
int32_t maincsm_onmessage(TaskRecord* task, const TaskMessage* message);
void maincsm_onclose(TaskRecord* task);

// Releases filename and `wave` for the teardown once a rip it stopped has
// finished; run in the run-later process.
void ReleaseAfterRip(int32_t argument);
// Releases the program's image; run in the run-later process, last of all.
void ElfKiller(int32_t argument);
// Hands `block` to `release` as its last act.
int32_t kill_data(void* block, ReleaseRoutine release);

// The screen's lifecycle methods; byte 12 of the record is its state.
void onCreate(ScreenRecord* screen);
void onClose(ScreenRecord* screen);
void onFocus(ScreenRecord* screen);
void onUnfocus(ScreenRecord* screen);
int32_t method8();
int32_t method9();

// The records the firmware reads.
extern TaskDescriptor MAINCSM;
extern const int32_t minus11;
extern uint16_t maincsm_name_body[140];  // the task name's characters
extern int32_t MAINCSM_ID;               // the task id; nothing reads it back
extern int32_t MAINGUI_ID;               // the screen id; nothing reads it back
extern const ScreenMethods gui_methods;
extern const struct Canvas Canvas;

// The screen's state byte.
constexpr uint8_t kScreenClosed = 0;
constexpr uint8_t kScreenCreated = 1;
constexpr uint8_t kScreenFocused = 2;

// The most characters of the start path that filename and slot 0 take: all
// that a 256-byte path buffer holds with the zero, as every other path.
constexpr uint32_t kStartPathMax = 255;
