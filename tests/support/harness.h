// A whole-player harness for tests: the firmware booted on temporary drive
// folders, the player's variables at their load values, the player started
// through its main as the loader starts it, and the trace kept.
//
//   plinkor::test::Harness h;             // boots; drives 0 (with Zbin), 1, 2, 4
//   h.Start("0:\\Music\\a.mp3");           // main, then the task's start-up
//   h.Press(kKeyDown);                     // a key and what it sets off
//   h.Advance(100);                        // 100 ms of emulated time
//   h.Close();                             // the screen closed as at power-off,
//                                          // run to the end, leaks reported
//   h.Lines("free");                       // the trace lines of one service
//
// A fault of the host firmware (host::fw::Fault) propagates out of the call
// that met it. Faults of the run's end (leaks) come from Close().
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/keys.h"
#include "host/firmware/firmware.h"
#include "tests/support/drive_tree.h"
#include "tests/support/trace_line.h"  // TraceName, for the lines of Lines()

namespace plinkor::test {

class Harness {
 public:
  // `config`'s drives are replaced by the temporary folders.
  explicit Harness(host::fw::Config config = {});
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // The host folder behind drive 0, 1, 2 or 4.
  std::filesystem::path Drive(int number) const;

  // Calls the player's main with `path` (null: none), then runs what is due
  // now: the task's creation and the screen's first paint. Returns main's
  // result.
  int Start(const char* path);
  // Presses a key `count` times (kind 0x193), running what each sets off.
  void Press(int32_t code, int count = 1);
  // Lets `ms` of emulated time pass.
  void Advance(int64_t ms);
  // Waits until no run-later routine runs or waits.
  void WaitIdle();
  // Closes the screen (if open) and runs on until the image is released;
  // then faults for every block still held.
  void Close();

  // The trace so far, one line each; or only the lines of one NAME.
  std::vector<std::string> Lines(std::string_view name = {}) const;
  void ClearTrace();

 private:
  DriveTree drives_;  // removed after the destructor has stopped the run
  mutable std::mutex trace_mutex_;
  std::vector<std::string> trace_;
};

}  // namespace plinkor::test
