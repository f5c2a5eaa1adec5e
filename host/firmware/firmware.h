// The host firmware as a whole: its configuration, a fresh start of every
// service, and the emulated clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>

namespace host::fw {

struct Config {
  std::map<int, std::filesystem::path> drives;  // drive number (0, 1, 2, 4) to host folder
  int screen_w = 132;
  int screen_h = 176;
  // Whether the display services draw on the screen. Off for a run whose
  // screen nobody looks at or captures (headless without a screenshot,
  // --decode): the calls are traced and recorded as ever, but no pixel is
  // set, and the fonts are never opened.
  bool draw_screen = true;
};

// Starts every service afresh with `config`: no blocks, no open files, a
// blank screen, the clock at 0, no task.
void boot(const Config& config);

// Each service group starts afresh through its own reset (called by boot).
void reset_memory(const Config& config);
void reset_files(const Config& config);
void reset_folders(const Config& config);
void reset_display(const Config& config);
void reset_sound(const Config& config);
void reset_kernel(const Config& config);  // clock, events, timers, tasks, run-later

// The emulated clock: microseconds since boot. Only the kernel moves it.
int64_t now_us();
int64_t now_ms();  // the trace's time stamp
void set_now_us(int64_t now);

// One timer tick in milliseconds.
constexpr int64_t kTickMs = 5;

}  // namespace host::fw
