// Two runs of plinkor over one data folder, as two windows opened from the
// file manager make them: whatever the order in which their saves meet and
// whichever of them is killed, the settings file is always one whole
// version, and what a killed run left behind is cleaned up.
//
// Each run is stopped in the middle of its save, while it writes the 258
// pieces of a 128-entry playlist, and let go or killed in a chosen order.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kEntries = 128;

// The settings file as the handset writes it: a count, each path with its
// zero after a 16-bit little-endian length, then repeat, the sample
// divisor, random order and the volume.
Bytes SettingsFile(const std::vector<std::string>& paths, uint8_t volume) {
  Bytes bytes = {static_cast<uint8_t>(paths.size())};
  for (const std::string& path : paths) {
    const std::size_t length = path.size() + 1;
    bytes.push_back(static_cast<uint8_t>(length & 0xFF));
    bytes.push_back(static_cast<uint8_t>(length >> 8));
    bytes.insert(bytes.end(), path.begin(), path.end());
    bytes.push_back(0);
  }
  for (const uint8_t value : {uint8_t{0}, uint8_t{1}, uint8_t{0}, volume}) bytes.push_back(value);
  return bytes;
}

std::vector<std::string> Playlist() {
  std::vector<std::string> paths;
  for (int i = 0; i < kEntries; ++i)
    paths.push_back("0:\\Music\\track " + std::to_string(i) + ".mp3");
  return paths;
}

void WriteFile(const fs::path& file, const Bytes& bytes) {
  fs::create_directories(file.parent_path());
  FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

Bytes ReadFile(const fs::path& file) {
  return plinkor::test::ReadBytes(file);
}

// One run of plinkor on the shared data folder, stopped (SIGSTOP) as soon as
// its save has made the new file: the moment that file takes the name
// Plinkor.new, which the test learns of from the folder itself (inotify).
// So that the save is still under way then, the run's trace goes into a
// pipe of one page that the test empties slowly: each write of the save
// waits for its trace line to get through.
class HeldRun {
 public:
  HeldRun(const fs::path& folder, const std::string& name, const std::string& keys)
      : folder_(folder), name_(name), keys_(keys), trace_(folder / (name + ".trace")) {
    EXPECT_EQ(::mkfifo(trace_.c_str(), 0600), 0);
    // Read and write, so that the pipe never reads as ended before the run
    // has opened it.
    fd_ = ::open(trace_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    EXPECT_GE(fd_, 0);
    ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    drain_ = std::thread([this] {
      char chunk[128];
      while (!done_) {
        while (::read(fd_, chunk, sizeof chunk) > 0 && !done_) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~HeldRun() {
    child_.reset();
    done_ = true;
    drain_.join();
    ::close(fd_);
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  // Starts the run and stops it inside its save; false when it was not
  // caught there (it had renamed the file already, or never made it).
  bool StartAndHold(const fs::path& zbin, std::size_t whole_size) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, zbin.c_str(), IN_MOVED_TO) < 0) return false;
    const auto env = plinkor::test::Environment(
        {"DISPLAY", "WAYLAND_DISPLAY", "HOME", "XDG_DATA_HOME"},
        {"HOME=" + (folder_ / "home").string(), "XDG_DATA_HOME=" + (folder_ / "data").string()});
    child_ = std::make_unique<plinkor::test::Child>(
        std::vector<std::string>{PLINKOR_BINARY, "--headless", "--max-time", "1s", "--keys", keys_,
                                 "--trace", trace_.string(), "song.mp3"},
        env, folder_, folder_ / (name_ + ".out"), folder_ / (name_ + ".err"));
    const bool caught = WaitForNewFile(watch);
    ::close(watch);
    if (!caught) return false;
    child_->Signal(SIGSTOP);
    // Caught in time: the new file is still being written.
    std::error_code error;
    const auto size = fs::file_size(zbin / "Plinkor.new", error);
    return !error && size < whole_size;
  }

  plinkor::test::ChildEnd Finish() {
    child_->Signal(SIGCONT);
    return child_->Wait(std::chrono::seconds(30));
  }

  plinkor::test::ChildEnd Kill() {
    child_->Signal(SIGKILL);
    return child_->Wait(std::chrono::seconds(10));
  }

 private:
  static bool WaitForNewFile(int watch) {
    alignas(inotify_event) char events[4096];
    for (;;) {
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, 10'000) <= 0) return false;
      const ssize_t got = ::read(watch, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && std::string_view(event->name) == "Plinkor.new") return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  fs::path folder_;
  std::string name_;
  std::string keys_;
  fs::path trace_;
  int fd_ = -1;
  std::atomic<bool> done_ = false;
  std::thread drain_;
  std::unique_ptr<plinkor::test::Child> child_;
};

enum class Then { finish, kill };
struct Step {
  int run;  // 0: the run that began its save first, 1: the other
  Then then;
  int expect;  // the version on the disk afterwards: -1 the old one, else that run's
};
struct Case {
  const char* name;
  Step steps[2];
};

class SharedSettings : public ::testing::TestWithParam<Case> {};

// Both runs load the same 128 entries at volume 2; the first turns the
// volume up, the second down, and each is held inside its save, the second
// having made its new file after the first. Then one goes on and the other
// goes on or is killed, in the case's order; after each step the settings
// file is exactly the old version or that of a run that finished.
TEST_P(SharedSettings, TheFileIsAlwaysOneWholeVersion) {
  const Case& c = GetParam();
  const Bytes old = SettingsFile(Playlist(), 2);
  const Bytes versions[2] = {SettingsFile(Playlist(), 3), SettingsFile(Playlist(), 1)};
  // The runs are stopped from outside: on a busy machine one may get past
  // its save first, and the race is set up again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    plinkor::test::ProgramFolder folder;
    fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3", folder.path() / "song.mp3");
    const fs::path zbin = folder.path() / "data" / "plinkor" / "0" / "Zbin";
    const fs::path settings = zbin / "Plinkor.dat";
    WriteFile(settings, old);
    HeldRun first(folder.path(), "first", "up");
    if (!first.StartAndHold(zbin, old.size())) continue;
    HeldRun second(folder.path(), "second", "down");
    if (!second.StartAndHold(zbin, old.size())) continue;
    ASSERT_EQ(ReadFile(settings), old);
    HeldRun* runs[2] = {&first, &second};
    for (const Step& step : c.steps) {
      if (step.then == Then::finish) {
        ASSERT_EQ(runs[step.run]->Finish().status, 0) << "run " << step.run;
      } else {
        ASSERT_EQ(runs[step.run]->Kill().signal, SIGKILL) << "run " << step.run;
      }
      const Bytes now = ReadFile(settings);
      const Bytes& expected = step.expect < 0 ? old : versions[step.expect];
      EXPECT_EQ(now, expected) << "after run " << step.run << ": " << now.size() << " bytes, of "
                               << expected.size();
    }
    return;
  }
  FAIL() << "the runs could not be stopped inside their saves";
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SharedSettings,
    ::testing::Values(Case{"FirstSavesSecondIsKilled", {{0, Then::finish, 0}, {1, Then::kill, 0}}},
                      Case{"FirstSavesThenSecond", {{0, Then::finish, 0}, {1, Then::finish, 1}}},
                      Case{"SecondSavesThenFirst", {{1, Then::finish, 1}, {0, Then::finish, 0}}},
                      Case{"FirstIsKilledSecondSaves", {{0, Then::kill, -1}, {1, Then::finish, 1}}},
                      Case{"SecondIsKilledFirstSaves",
                           {{1, Then::kill, -1}, {0, Then::finish, 0}}}),
    [](const auto& param) { return std::string(param.param.name); });

// A pid that no process has: one of a child that has been waited for.
pid_t GonePid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

void Backdate(const fs::path& file, int seconds) {
  timeval times[2];
  ::gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

// A run killed between making its new file and renaming it leaves the file
// under its name of its own. The next save in that folder removes such a
// file once its process has gone and nothing has touched it for a minute;
// it leaves those of a live process, or just written (a run on another
// machine), and anything else.
TEST(SharedSettingsLeftBehind, ANewFileOfAGoneRunIsRemoved) {
  plinkor::test::ProgramFolder folder;
  fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3", folder.path() / "song.mp3");
  const fs::path zbin = folder.path() / "data" / "plinkor" / "0" / "Zbin";
  fs::create_directories(zbin);
  const pid_t gone = GonePid();
  const std::string live = std::to_string(::getpid());
  struct Left {
    std::string name;
    bool old;
    bool stays;
  } left[] = {
      {".plinkor-new-" + std::to_string(gone) + "-1", true, false},
      {".plinkor-new-" + std::to_string(gone) + "-2", false, true},
      {".plinkor-new-" + live + "-1", true, true},
      {".plinkor-new-" + std::to_string(gone) + "-x", true, true},
      {".plinkor-new-" + std::to_string(gone), true, true},
      {"notes.txt", true, true},
  };
  for (const Left& file : left) {
    WriteFile(zbin / file.name, {1, 2, 3});
    if (file.old) Backdate(zbin / file.name, 120);
  }
  const auto run = folder.Run({"--headless", "--max-time", "1s", "song.mp3"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const Left& file : left) {
    EXPECT_EQ(fs::exists(zbin / file.name), file.stays) << file.name;
  }
  EXPECT_TRUE(fs::exists(zbin / "Plinkor.dat"));
  EXPECT_FALSE(fs::exists(zbin / "Plinkor.new"));
}

// A settings file cut short (by a save that an older plinkor lost) claims
// entries it does not hold: the player would load the count and save them
// as empty entries. It is kept aside whole under a name of its own, the run
// says so in one line and starts from the defaults, and what it saves is
// the defaults' file, not the damaged one made whole.
TEST(SharedSettingsDamaged, ACutShortFileIsKeptAsideNotSavedAsAPlaylist) {
  plinkor::test::ProgramFolder folder;
  fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3", folder.path() / "song.mp3");
  const fs::path zbin = folder.path() / "data" / "plinkor" / "0" / "Zbin";
  Bytes whole = SettingsFile(Playlist(), 3);
  const Bytes damaged(whole.begin(), whole.begin() + 1000);
  WriteFile(zbin / "Plinkor.dat", damaged);
  WriteFile(zbin / "Plinkor.dat.damaged", {7});  // an older one stays too
  const auto run = folder.Run({"--headless", "--max-time", "1s", "song.mp3"});
  EXPECT_EQ(run.status, 0);
  const auto lines = plinkor::test::SplitLines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find("cut short"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("Plinkor.dat.damaged-2"), std::string::npos) << lines[0];
  EXPECT_EQ(ReadFile(zbin / "Plinkor.dat.damaged-2"), damaged);
  EXPECT_EQ(ReadFile(zbin / "Plinkor.dat.damaged"), Bytes{7});
  // The defaults: no entry, repeat off, divisor 1, in order, volume 2.
  EXPECT_EQ(ReadFile(zbin / "Plinkor.dat"), SettingsFile({}, 2));
}

}  // namespace
