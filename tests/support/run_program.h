// Runs the built plinkor (PLINKOR_BINARY) as a user would, in a folder of its
// own with its own home and data folder, and keeps what it said.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plinkor::test {

// The exit status of a headless run that went well on a start track of
// which nothing plays (a text file, say): the tests that need no sound
// give the player such a track.
constexpr int kNothingPlayed = 5;

struct ProgramResult {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// A small disk of its own for one run: a tmpfs at `folder` (of the run's
// folder) of `size` bytes, on which `setup` (shell commands, run there)
// puts what the run needs before a filler leaves only `room` bytes free.
struct SmallDisk {
  std::string folder;
  uint64_t size = 0;
  std::string setup;
  uint64_t room = 0;
};

class Child;

// How a Child ended: it exited with a status, a signal killed it, or it was
// still running when the wait gave up (it is killed then).
struct ChildEnd {
  std::optional<int> status;  // the exit status, when it exited
  int signal = 0;             // the signal that killed it, when one did
  bool timed_out = false;     // still running after the patience
};

// A fresh folder for one run: the current folder of the program, with
// home/ (HOME) and data/ (XDG_DATA_HOME) inside. Removed with the object.
class ProgramFolder {
 public:
  ProgramFolder();
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to a file of the folder and returns its path.
  std::filesystem::path Write(const std::string& name, const std::string& content) const;
  // Runs plinkor with `args` in the folder.
  ProgramResult Run(const std::vector<std::string>& args) const;
  // The same on a full disk, as the program meets one: in a mount namespace
  // of its own, with `disk` mounted and filled; then `after` (shell
  // commands, run on the disk) keeps what the test reads, since the disk
  // goes with the namespace. Nothing when this machine cannot make the
  // namespace (no user namespaces).
  std::optional<ProgramResult> RunOnSmallDisk(const SmallDisk& disk,
                                              const std::vector<std::string>& args,
                                              const std::string& after) const;
  // The shell command that Run runs.
  std::string Command(const std::vector<std::string>& args) const;
  // Starts plinkor with `args` in the folder, headless or not, with no
  // display to open a window on; its output and error go to Out() and Err().
  std::unique_ptr<Child> Start(const std::vector<std::string>& args) const;
  std::string Out() const;
  std::string Err() const;

 private:
  ProgramResult Collect(int raw) const;

  std::filesystem::path path_;
};

// A process started in the background, killed if still running at the end.
class Child {
 public:
  // Runs `argv` (looked up on PATH) in `dir` with `env`, standard input from
  // /dev/null, output and error into `out` and `err`; `keep_fd`, if any, as
  // its descriptor 3.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::filesystem::path& dir, const std::filesystem::path& out,
        const std::filesystem::path& err, int keep_fd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // How it ended, waiting at most `patience`.
  ChildEnd Wait(std::chrono::steady_clock::duration patience = std::chrono::seconds(60));
  // Sends it `signal`; false when it has gone.
  bool Signal(int signal) const;

 private:
  pid_t pid_ = -1;
};

// This process's environment without `dropped`, plus `added`.
std::vector<std::string> Environment(const std::vector<std::string>& dropped,
                                     const std::vector<std::string>& added);

// `text` as one shell word, quoted so that the shell takes it literally.
std::string ShellQuoted(const std::string& text);
// A path as one shell word (a template, so that a string literal still
// means the text above).
template <std::same_as<std::filesystem::path> Path>
std::string ShellQuoted(const Path& path) {
  return ShellQuoted(path.string());
}

// Runs `command` through the shell: its exit status (-1 when it did not exit
// normally) and what it wrote to standard output and error, together.
struct ShellResult {
  int status = -1;
  std::string out;
};
ShellResult Shell(const std::string& command);

// The lines of `text`, without their line ends.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace plinkor::test
