// Entry and lifecycle, the one place that knows every part of the player.
// shell/ is the program's two ends: the base that every part builds on (the
// state, its byte helpers, the settings file, the display name) and, here,
// the composition root that ties playback, the rip and the views to the
// firmware's records; so every folder points into shell/, and only this
// file points out of it.
//
// The loader calls main with the path of the track to play; from then on
// the program is one task with one screen, and the firmware drives it
// through MAINCSM and gui_methods. Start-up and teardown keep a fixed order:
// the teardown saves the settings while the playlist store still exists and
// releases nothing a rip or the tick still uses.
#include "shell/entry.h"

#include "firmware/sound.h"
#include "firmware/text.h"
#include "firmware/timer.h"
#include "playback/output.h"
#include "playback/track_source.h"
#include "rip/rip.h"
#include "shell/bytes.h"
#include "shell/settings.h"
#include "shell/show_name.h"
#include "shell/state.h"
#include "ui/key_dispatch.h"
#include "ui/menu.h"
#include "ui/player_screen.h"

const int32_t minus11 = -11;
uint16_t maincsm_name_body[140];
int32_t MAINCSM_ID;
int32_t MAINGUI_ID;

const struct Canvas Canvas = {0, 0, 129, 129};

const ScreenMethods gui_methods = {
    OnRedraw, onCreate,  onClose, onFocus, onUnfocus, OnKey,
    nullptr,  kill_data, method8, method9, nullptr,
};

// The task-name header (its last 20 bytes) is a wide string of capacity 139
// over maincsm_name_body.
TaskDescriptor MAINCSM = {
    maincsm_onmessage,
    maincsm_oncreate,
    maincsm_onclose,
    sizeof(TaskRecord),
    1,
    &minus11,
    {maincsm_name_body, kWideMark1, kWideMark2, 0, 139},
};

int main(const char* exename, const char* path) {
  if (!path) {
    // Nothing to play: the program goes again without a task.
    fw_run_later(ElfKiller, 0);
    return 0;
  }
  uint8_t scratch[sizeof(TaskRecord)];
  MAINCSM_ID = fw_create_task(&MAINCSM, scratch, 0);
  onstart(exename, path);
  UpdateCSMname();
  return 0;
}

int32_t onstart(const char*, const char* path) {
  MenuInit();
  showfilename = static_cast<char*>(fw_alloc(kShowNameSize));
  files = static_cast<char*>(fw_alloc(kFilesSize));
  fw_zero(files, kMaxFiles * kPathSize);
  numfiles = 0;
  filename = static_cast<char*>(fw_alloc(kPathSize));
  // Slot 0 holds the start path but is no entry; the settings may overwrite
  // it, so filename takes its own copy.
  const uint32_t length = TextLength(path, kStartPathMax);
  fw_copy(files, path, length);
  files[length] = 0;
  fw_copy(filename, files, length + 1);
  AudioInit();
  curpath = static_cast<char*>(fw_alloc(kPathSize));
  fromplaylist = 0;
  SoftVol = 1;
  loop = 0;
  randomplay = 0;
  LoadParams();
  UpdateShowName();
  Mp3Init();
  AudioStart();
  return 0;
}

void UpdateCSMname() {
  fw_ws_format(&MAINCSM.name, "Plinkor");
}

void maincsm_oncreate(TaskRecord* task) {
  auto* screen = static_cast<ScreenRecord*>(fw_alloc(sizeof(ScreenRecord)));
  fw_zero(screen, sizeof(ScreenRecord));
  screen->canvas = &Canvas;
  screen->two = 2;
  screen->methods = &gui_methods;
  screen->release = fw_free_routine();
  task->state = 0;
  task->word5 = 0;
  MAINGUI_ID = fw_create_screen(screen);
  task->screen_id = MAINGUI_ID;
}

int32_t maincsm_onmessage(TaskRecord* task, const TaskMessage* message) {
  if (message->kind == kMessageScreenClosed && message->screen_id == task->screen_id) {
    task->state = kTaskEnded;
  }
  return 1;
}

// The image cannot go from inside the close handler: it is released in the
// run-later process, after the firmware is done with the task.
void maincsm_onclose(TaskRecord*) {
  fw_run_later(ElfKiller, 0);
}

// Both calls are tail calls, so the release routine returns straight to the
// run-later process and no code of the released image runs after it.
void ElfKiller(int32_t) {
  kill_data(ELF_BEGIN, fw_free_routine());
}

int32_t kill_data(void* block, ReleaseRoutine release) {
  return release(block);
}

void onCreate(ScreenRecord* screen) {
  screen->state = kScreenCreated;
}

void onFocus(ScreenRecord* screen) {
  screen->state = kScreenFocused;
}

void onUnfocus(ScreenRecord* screen) {
  if (screen->state == kScreenFocused) screen->state = kScreenCreated;
}

int32_t method8() {
  return 0;
}

int32_t method9() {
  return 0;
}

// What a rip stopped by the teardown still used, released once it has
// finished: the run-later process runs this after RipToFile, which was
// handed over before it, and before ElfKiller, handed over after it. The
// rip releases the track source itself, as its last work on it.
void ReleaseAfterRip(int32_t) {
  fw_free(filename);
  fw_free(wave);
}

void onClose(ScreenRecord* screen) {
  // A rip that owns the track may still be at work in the run-later
  // process, using the track source, `wave` and filename. Waiting for it
  // here could wait for ever (nothing promises that process the processor
  // while the screen's task waits), so it is stopped as the stop key stops
  // it, and what it uses goes after it in that process.
  const bool rip_at_work = RipOwnsTrack();
  if (rip_at_work) RipStop();
  fw_timer_stop(&timer);
  // Still pending, the tick has not stopped playback itself, so the track
  // source is still open and is released here instead.
  if (TickPending) {
    FreeMp3();
    TickPending = 0;
  }
  SaveParams();
  fw_free(showfilename);
  fw_free(files);
  fw_free(MenuItems);
  if (!rip_at_work) fw_free(filename);
  fw_free(curpath);
  AudioTerminate(!rip_at_work);
  *WaveControl(WaveParams) = 0;
  if (rip_at_work) fw_run_later(ReleaseAfterRip, 0);
  screen->state = kScreenClosed;
}
