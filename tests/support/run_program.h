// Runs the built plinkor (PLINKOR_BINARY) as a user would, in a folder of its
// own with its own home and data folder, and keeps what it said.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plinkor::test {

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

 private:
  ProgramResult Collect(int raw) const;

  std::filesystem::path path_;
};

// `text` as one shell word, quoted so that the shell takes it literally.
std::string ShellQuoted(const std::string& text);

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
