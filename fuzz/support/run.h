// What the fuzz targets and the soak driver share: drive folders of their
// own, the host firmware booted on them with the player's variables at their
// load values, the player started as the loader starts it, and the end of a
// run checked as the host program checks it.
//
// Whatever the host firmware catches (an overrun, a bad release, a block
// still held at the end) and whatever a target's own checks find stops the
// process with a message on stderr, so that libFuzzer counts it as a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "tests/support/drive_tree.h"

namespace plinkor::fuzz {

// The handset path of the player's settings file.
inline constexpr const char* kSettingsPath = "0:\\Zbin\\Plinkor.dat";

// Drive folders 0 (with its Zbin folder), 1, 2 and 4 under a temporary
// folder that lives as long as the process.
class Drives {
 public:
  Drives();
  ~Drives();
  Drives(const Drives&) = delete;
  Drives& operator=(const Drives&) = delete;

  std::filesystem::path drive(int number) const;
  // Empties every drive but keeps 0:\Zbin, and whatever `keep` (a folder
  // under drive 0) holds.
  void clear(std::string_view keep = {}) const;
  // The host file behind the settings file.
  std::filesystem::path settings() const;
  const plinkor::test::DriveTree& tree() const { return tree_; }

 private:
  plinkor::test::DriveTree tree_;
};

// Boots the host firmware on `drives` and sets every player variable to its
// value at load.
void boot(const Drives& drives);

// Starts the player as the loader does, with `path` as its argument, and
// runs what is due now (the task, the screen, its first paint).
void start(const char* path);
// A key event of `kind` with `code`, and what it sets off.
void press(int32_t code, int16_t kind);
// Lets `ms` of emulated time pass.
void advance(int64_t ms);
// Runs until no rip is at work (the clock moves while one is).
void wait_idle();
// Closes the screen as at power-off and runs on to the end of the program;
// then every block still held, and every file left open, is a crash.
void finish();

// Runs `body`; a fault of the host firmware, or any other exception, stops
// the process as a crash, with its message.
void guarded(const std::function<void()>& body);
// Stops the process as a crash with `message` when `ok` is false.
void require(bool ok, std::string_view message);

// Whole files, for the targets' inputs and checks.
void write_file(const std::filesystem::path& file, std::span<const uint8_t> bytes);
std::string read_file(const std::filesystem::path& file);

}  // namespace plinkor::fuzz
