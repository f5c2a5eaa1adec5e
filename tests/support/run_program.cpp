/*
 * Runs programs for the tests in two ways: through the shell, waiting for the end, or as a
 * background child that can be signalled and waited for with a time limit. A ProgramFolder gives
 * both the same home, data folder and capture files, .out and .err, so a later run in the same
 * folder overwrites what an earlier one said. Wait statuses are decoded to an exit status, with -1
 * or an empty value where the process did not exit normally.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "tests/support/file_contents.h"

extern char** environ;

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so the word is closed, an escaped quote
  // added and the word reopened: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

ShellResult Shell(const std::string& command) {
  ShellResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> chunk{};
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) result.out.append(chunk.data(), n);
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

ProgramFolder::ProgramFolder() {
  std::string pattern = (fs::temp_directory_path() / "plinkor-run-XXXXXX").string();
  // mkdtemp replaces the six X in place, so the string must be writable and holds the real folder
  // name afterwards.
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), pattern);
  path_ = pattern;
  fs::create_directories(path_ / "home");
  fs::create_directories(path_ / "data");
}

ProgramFolder::~ProgramFolder() {
  // The overload with an error code does not throw for a file system error, which would end the
  // process if it left a destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path ProgramFolder::Write(const std::string& name, const std::string& content) const {
  const fs::path file = path_ / name;
  // The temporary stream is closed at the end of this statement, so the content is written out
  // before the path is returned.
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

std::string ProgramFolder::Command(const std::vector<std::string>& args) const {
  std::ostringstream command;
  // The two assignments stand before the program's name, so they hold for that one command and
  // leave the shell's own environment alone.
  command << "cd " << ShellQuoted(path_.string())
          << " && HOME=" << ShellQuoted((path_ / "home").string())
          << " XDG_DATA_HOME=" << ShellQuoted((path_ / "data").string()) << " "
          << ShellQuoted(PLINKOR_BINARY);
  for (const std::string& arg : args) command << " " << ShellQuoted(arg);
  command << " </dev/null >" << ShellQuoted((path_ / ".out").string()) << " 2>"
          << ShellQuoted((path_ / ".err").string());
  return command.str();
}

ProgramResult ProgramFolder::Collect(int raw) const {
  ProgramResult result;
  // std::system returns -1 when it could not start a child, which is no wait status to decode; the
  // result then keeps its -1.
  if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  result.out = ReadAll(path_ / ".out");
  result.err = ReadAll(path_ / ".err");
  return result;
}

ProgramResult ProgramFolder::Run(const std::vector<std::string>& args) const {
  return Collect(std::system(Command(args).c_str()));
}

// The script stops at the first failure while it mounts, sets up and fills the disk, then lifts
// that rule so that a failing run still reaches `after`. The run's status is saved and becomes the
// script's own. With 1,048,576 bytes available and a room of 10,000, the filler takes 253 pages
// (1,036,288 bytes) and leaves 12,288 free.
std::optional<ProgramResult> ProgramFolder::RunOnSmallDisk(const SmallDisk& disk,
                                                           const std::vector<std::string>& args,
                                                           const std::string& after) const {
  // A mount namespace of our own, as an unprivileged user may make one.
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0) return std::nullopt;
  const fs::path mount = path_ / disk.folder;
  fs::create_directories(mount);
  // The tmpfs counts whole pages: the filler takes all the room it has but
  // `room` bytes, rounded down to a page. Its name sorts last in a listing.
  const std::string script = "set -e; mount -t tmpfs -o size=" + std::to_string(disk.size) +
                             " tmpfs " + ShellQuoted(mount.string()) + "; cd " +
                             ShellQuoted(mount.string()) + "; " + disk.setup +
                             "; avail=$(df -B1 --output=avail . | tail -n 1); "
                             "head -c $(( (avail - " +
                             std::to_string(disk.room) +
                             ") / 4096 * 4096 )) /dev/zero > "
                             "zz-filler; set +e; (" +
                             Command(args) + "); status=$?; cd " + ShellQuoted(mount.string()) +
                             "; " + after + "; exit $status";
  // The script is quoted a second time as a whole, since the outer shell must hand it to the inner
  // one as a single argument.
  const std::string command = "unshare -rm sh -c " + ShellQuoted(script);
  return Collect(std::system(command.c_str()));
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const fs::path& dir, const fs::path& out, const fs::path& err, int keep_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, 3);
  // The folder is changed after the files are opened, so relative `out` and `err` paths count from
  // the test's current folder, not from `dir`.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> args;
  // The pointers lead into the strings of `argv`, which outlive the spawn call; the cast is needed
  // because the interface takes non-const pointers.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  for (const auto& var : env) vars.push_back(const_cast<char*>(var.c_str()));
  vars.push_back(nullptr);
  // The call returns an error number instead of setting errno. After a failure pid_ is -1, so Wait
  // returns an empty end at once and Signal returns false.
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), vars.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  // The guard matters for -1 above all: kill with that pid would signal every process this user
  // may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // Collects the killed process, which would otherwise stay as a zombie until the test program
  // ends.
  waitpid(pid_, nullptr, 0);
}

ChildEnd Child::Wait(std::chrono::steady_clock::duration patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  ChildEnd end;
  int raw = 0;
  while (pid_ > 0) {
    // Asked before the deadline is looked at, so a child that has already ended is reported even
    // with no patience left. Clearing pid_ keeps the destructor from signalling a number the
    // system may have given to another process.
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      pid_ = 0;
      if (WIFEXITED(raw)) end.status = WEXITSTATUS(raw);
      if (WIFSIGNALED(raw)) end.signal = WTERMSIG(raw);
      return end;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
      end.timed_out = true;
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return end;
}

bool Child::Signal(int signal) const {
  return pid_ > 0 && kill(pid_, signal) == 0;
}

std::vector<std::string> Environment(const std::vector<std::string>& dropped,
                                     const std::vector<std::string>& added) {
  std::vector<std::string> env;
  for (char** var = environ; *var; ++var) {
    const std::string entry = *var;
    const std::string name = entry.substr(0, entry.find('='));
    // Whole names are compared: dropping HOME keeps an entry such as HOMEDIR=x.
    if (std::find(dropped.begin(), dropped.end(), name) == dropped.end()) env.push_back(entry);
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

std::unique_ptr<Child> ProgramFolder::Start(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {PLINKOR_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // HOME and XDG_DATA_HOME are dropped before they are added again, so that the child does not get
  // two entries of one name.
  const auto env = Environment(
      {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "HOME", "XDG_DATA_HOME"},
      {"HOME=" + (path_ / "home").string(), "XDG_DATA_HOME=" + (path_ / "data").string()});
  return std::make_unique<Child>(argv, env, path_, path_ / ".out", path_ / ".err");
}

std::string ProgramFolder::Out() const {
  return ReadAll(path_ / ".out");
}
std::string ProgramFolder::Err() const {
  return ReadAll(path_ / ".err");
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // An empty line in the middle is kept, but a final line end adds none: "a\n\nb\n" gives "a", ""
  // and "b".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace plinkor::test
