/*
 * Drives the player on the emulated firmware for the fuzz targets and the soak run, and turns a
 * failure into a process abort. A run goes boot, start, then presses and advances, then finish,
 * with the caller's whole body inside guarded. Firmware and player state are shared by the
 * process, not held in an object, so each run has to begin with boot.
 */
#include "fuzz/support/run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "host/firmware/fault.h"
#include "host/firmware/files.h"
#include "host/firmware/firmware.h"
#include "host/firmware/kernel.h"
#include "playback/output.h"
#include "shell/state.h"
#include "tests/support/player_state.h"

int ElfMain(const char* exename, const char* path);

namespace plinkor::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgramPath = "0:\\Zbin\\Plinkor.elf";
// How long a rip may take in emulated time before waiting for it gives up:
// far more than the longest rip (127 units) needs.
constexpr int64_t kIdlePatienceUs = 3'600'000'000;

[[noreturn]] void crash(std::string_view message) {
  // The precision bounds the print because a string_view need not end in a zero.
  std::fprintf(stderr, "plinkor-fuzz: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

Drives::Drives() : tree_("plinkor-fuzz") {}

Drives::~Drives() {
  // The run-later worker may still hold a file of ours; the tree goes after.
  host::fw::reset_kernel({});
}

fs::path Drives::drive(int number) const {
  return tree_.drive(number);
}

// `keep` counts on drive 0 alone. Zbin itself survives and is emptied afterwards, so the settings
// file can be written again without recreating its folder.
void Drives::clear(std::string_view keep) const {
  for (int number : plinkor::test::DriveTree::kNumbers) {
    for (const auto& entry : fs::directory_iterator(drive(number))) {
      const auto name = entry.path().filename().string();
      if (number == 0 && (name == "Zbin" || (!keep.empty() && name == keep))) continue;
      fs::remove_all(entry.path());
    }
  }
  for (const auto& entry : fs::directory_iterator(drive(0) / "Zbin")) fs::remove_all(entry.path());
}

fs::path Drives::settings() const {
  return drive(0) / "Zbin" / "Plinkor.dat";
}

void boot(const Drives& drives) {
  host::fw::boot(drives.tree().mapped({}));
  plinkor::test::ResetPlayerState();
}

void start(const char* path) {
  host::fw::load(ElfMain, kProgramPath, path);
  host::fw::run_idle();
}

void press(int32_t code, int16_t kind) {
  host::fw::press(code, kind);
  host::fw::run_idle();
}

// The firmware clock counts microseconds: 3000 ms becomes 3,000,000.
void advance(int64_t ms) {
  host::fw::advance(ms * 1000);
}

void wait_idle() {
  // The limit is a point on the emulated clock, not a duration, hence the current time added to
  // the hour.
  host::fw::wait_idle(host::fw::now_us() + kIdlePatienceUs);
  require(!host::fw::later_busy(), "a rip still runs after an hour of emulated time");
}

void finish() {
  host::fw::finish();
  require(host::fw::open_file_count() == 0, std::to_string(host::fw::open_file_count()) +
                                                " file(s) still open at the end of the run");
}

// A failed require aborts on the spot without unwinding, so these handlers see only what is
// thrown, such as write_file's runtime_error.
void guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const host::fw::Fault& fault) {
    crash(std::string("host firmware fault: ") + fault.what());
  } catch (const std::exception& error) {
    crash(std::string("exception: ") + error.what());
  }
}

void require(bool ok, std::string_view message) {
  if (!ok) crash(message);
}

void write_file(const fs::path& file, std::span<const uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A file that cannot be opened reads as an empty string, so a missing settings file shows up in
// the callers' content checks.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace plinkor::fuzz
