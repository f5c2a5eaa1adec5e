/*
 * Boots the emulated firmware on temporary drives, then starts the player, feeds it keys and time
 * and closes it, while a sink copies the trace into a list that the tests query under a lock. The
 * destructor resets the kernel before it drops the sink, because the sink holds a pointer to the
 * harness.
 */
#include "tests/support/harness.h"

#include "host/firmware/kernel.h"
#include "host/firmware/trace.h"
#include "tests/support/player_state.h"

int ElfMain(const char* exename, const char* path);

namespace plinkor::test {

Harness::Harness(host::fw::Config config) : drives_("plinkor-test") {
  host::fw::boot(drives_.mapped(std::move(config)));
  ResetPlayerState();
  host::fw::set_trace_sink([this](std::string_view line) {
    std::lock_guard lock(trace_mutex_);
    trace_.emplace_back(line);
  });
}

Harness::~Harness() {
  // Joins the run-later worker, so nothing still writes into the folders.
  host::fw::reset_kernel({});
  host::fw::set_trace_sink({});
}

std::filesystem::path Harness::Drive(int number) const {
  return drives_.drive(number);
}

int Harness::Start(const char* path) {
  const int result = host::fw::load(ElfMain, "0:\\Zbin\\Plinkor.elf", path);
  host::fw::run_idle();
  return result;
}

void Harness::Press(int32_t code, int count) {
  for (int i = 0; i < count; ++i) {
    host::fw::press(code);
    // Run after each press, so that a repeated key meets the state the one before it left.
    host::fw::run_idle();
  }
}

void Harness::Advance(int64_t ms) {
  host::fw::advance(ms * 1000);
}

void Harness::WaitIdle() {
  // The limit is one hour of emulated time from now, in microseconds.
  host::fw::wait_idle(host::fw::now_us() + 3'600'000'000);
}

void Harness::Close() {
  host::fw::finish();
}

std::vector<std::string> Harness::Lines(std::string_view name) const {
  std::lock_guard lock(trace_mutex_);
  if (name.empty()) return trace_;
  std::vector<std::string> lines;
  for (const std::string& line : trace_) {
    if (TraceName(line) == name) lines.push_back(line);
  }
  return lines;
}

void Harness::ClearTrace() {
  std::lock_guard lock(trace_mutex_);
  trace_.clear();
}

}  // namespace plinkor::test
