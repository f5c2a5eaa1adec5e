#include "tests/support/harness.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "host/firmware/kernel.h"
#include "host/firmware/trace.h"
#include "tests/support/player_state.h"

int ElfMain(const char* exename, const char* path);

namespace plinkor::test {
namespace {

constexpr int kDrives[] = {0, 1, 2, 4};

std::filesystem::path MakeRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "plinkor-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), pattern);
  return pattern;
}

}  // namespace

std::string_view TraceName(std::string_view line) {
  for (int field = 0; field < 2; ++field) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return {};
    line.remove_prefix(blank + 1);
  }
  return line.substr(0, line.find(' '));
}

Harness::Harness(host::fw::Config config) : root_(MakeRoot()) {
  config.drives.clear();
  for (int number : kDrives) {
    const auto dir = root_ / std::to_string(number);
    std::filesystem::create_directories(number == 0 ? dir / "Zbin" : dir);
    config.drives[number] = dir;
  }
  host::fw::boot(config);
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
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path Harness::Drive(int number) const {
  return root_ / std::to_string(number);
}

int Harness::Start(const char* path) {
  const int result = host::fw::load(ElfMain, "0:\\Zbin\\Plinkor.elf", path);
  host::fw::run_idle();
  return result;
}

void Harness::Press(int32_t code, int count) {
  for (int i = 0; i < count; ++i) {
    host::fw::press(code);
    host::fw::run_idle();
  }
}

void Harness::Advance(int64_t ms) {
  host::fw::advance(ms * 1000);
}

void Harness::WaitIdle() {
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
