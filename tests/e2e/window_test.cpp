// plinkor in a window, on a virtual display of the suite's own (Xvfb): the
// window opens under the task's name and shows the screen zoomed, keys typed
// into it reach the player, closing it saves the settings, and the sound
// device (SDL's dummy driver, which takes samples at the pace of a real one)
// plays what the ring holds, refilled in time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/firmware/display.h"
#include "host/window/handset_frame.h"
#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"
#include "tests/support/wave_file.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const fs::path kTrack = fs::path(PLINKOR_FIXTURES) / "demo.mp3";  // 20 s, 44.1 kHz
constexpr auto kPatience = seconds(60);

// Xvfb on the first free display number, which it tells through
// -displayfd once it takes clients.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::string& screen = "640x800x24")
      : folder_(std::make_unique<ProgramFolder>()) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    server_ =
        std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                                         screen, "-nolisten", "tcp"},
                                Environment({}, {}), folder_->path(), folder_->path() / "xvfb.out",
                                folder_->path() / "xvfb.err", ready[1]);
    close(ready[1]);
    std::string number;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  const std::string& name() const { return name_; }
  std::string why() const { return ReadAll(folder_->path() / "xvfb.err"); }

 private:
  std::unique_ptr<ProgramFolder> folder_;
  std::unique_ptr<Child> server_;
  std::string name_;
};

struct Shell {
  int status = -1;
  std::string out;
};

// Runs `command` with the display of the suite.
Shell Run(const std::string& display, const std::string& command) {
  Shell result;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen(("DISPLAY=" + display + " " + command).c_str(), "r"), pclose);
  if (!pipe) return result;
  char chunk[256];
  while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe.get())) {
    result.out.append(chunk, n);
  }
  const int raw = pclose(pipe.release());
  if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  return result;
}

// Sends the window the message a window manager sends when the user closes
// it (WM_DELETE_WINDOW), through libX11 itself.
constexpr const char* kCloseWindow = R"(
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong),
                ('message_type', ctypes.c_ulong), ('format', ctypes.c_int),
                ('l', ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.POINTER(Event)]
d = x.XOpenDisplay(None)
e = Event()
e.xclient.type = 33
e.xclient.window = int(sys.argv[1])
e.xclient.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
e.xclient.format = 32
e.xclient.l[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
sent = x.XSendEvent(d, e.xclient.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
sys.exit(0 if sent else 1)
)";

// One plinkor in a window on the suite's display, in a folder of its own.
class WindowedPlayer {
 public:
  WindowedPlayer(const std::string& display, std::vector<std::string> args,
                 const std::string& audio_driver = "dummy")
      : display_(display) {
    fs::copy_file(kTrack, folder_.path() / "X.mp3");
    args.insert(args.begin(), PLINKOR_BINARY);
    args.push_back("X.mp3");
    // ALSA, when it is the driver, reads a configuration that names no
    // device: a machine without a sound card, whatever this one has.
    const fs::path alsa = folder_.Write("alsa.conf", "");
    const auto env =
        Environment({"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "HOME",
                     "XDG_DATA_HOME", "ALSA_CONFIG_PATH"},
                    {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=" + audio_driver,
                     "HOME=" + (folder_.path() / "home").string(),
                     "XDG_DATA_HOME=" + (folder_.path() / "data").string(),
                     "ALSA_CONFIG_PATH=" + alsa.string()});
    child_ = std::make_unique<Child>(args, env, folder_.path(), folder_.path() / ".out",
                                     folder_.path() / ".err");
  }

  // The id of plinkor's window once its title is `title` (xdotool's own
  // name search ignores case); empty if that never comes.
  std::string WaitForWindow(const std::string& title) {
    // Viewable, so that pointer and key events sent at once reach it: a
    // window found before it is mapped lets them fall on the root.
    const Shell found =
        Run(display_, "timeout 20 xdotool search --sync --onlyvisible --classname '^plinkor$'");
    if (found.status != 0) return {};
    window_ = found.out.substr(0, found.out.find('\n'));
    for (int i = 0; i < 500; ++i) {
      if (Run(display_, "xdotool getwindowname " + window_).out == title + "\n") return window_;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return {};
  }
  // xdotool commands on the window, which gets the keyboard focus first.
  bool Xdo(const std::string& commands) const {
    return Run(display_, "xdotool windowfocus --sync " + window_ + " " + commands).status == 0;
  }
  // The window's title now.
  std::string Title() const {
    const std::string name = Run(display_, "xdotool getwindowname " + window_).out;
    return name.substr(0, name.find('\n'));
  }
  bool CloseWindow() const {
    const fs::path script = folder_.path() / "close_window.py";
    std::ofstream(script) << kCloseWindow;
    return Run(display_, "python3 '" + script.string() + "' " + window_).status == 0;
  }
  // The window's pixels as the display holds them, pointer left out.
  std::optional<host::fw::Framebuffer> Grab() const {
    const fs::path png = folder_.path() / "grab.png";
    const std::string command = "ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -window_id " +
                                window_ + " -i " + display_ + " -frames:v 1 '" + png.string() + "'";
    const Shell grabbed = Run(display_, command);
    if (grabbed.status != 0) return std::nullopt;
    return host::fw::load_png(png);
  }

  std::optional<int> Wait() { return child_->Wait().status; }
  bool Signal(int signal) const { return child_->Signal(signal); }
  const fs::path& path() const { return folder_.path(); }
  std::string Out() const { return ReadAll(folder_.path() / ".out"); }
  std::string Err() const { return ReadAll(folder_.path() / ".err"); }

 private:
  std::string display_;
  ProgramFolder folder_;
  std::unique_ptr<Child> child_;
  std::string window_;
};

class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = std::make_unique<VirtualDisplay>(); }
  static void TearDownTestSuite() { display_.reset(); }
  void SetUp() override { ASSERT_FALSE(display_->name().empty()) << display_->why(); }
  static const std::string& Display() { return display_->name(); }

 private:
  static std::unique_ptr<VirtualDisplay> display_;
};
std::unique_ptr<VirtualDisplay> Window::display_;

// "CODE KIND" of every key the trace shows reaching the key method.
std::vector<std::string> KeysSeen(const fs::path& trace) {
  std::vector<std::string> keys;
  for (const std::string& line : SplitLines(ReadAll(trace))) {
    // "MS 0x137 screen.key @N CODE KIND = RESULT"
    const auto at = line.find(" screen.key @");
    if (at == std::string::npos) continue;
    const auto code = line.find(' ', at + 13) + 1;
    const auto end = line.find(" =", code);
    keys.push_back(line.substr(code, end - code));
  }
  return keys;
}

struct KeyCase {
  const char* key;   // as xdotool names it
  const char* seen;  // "CODE KIND" at the key method
};

// Held past the display's auto-repeat delay, the down key repeats as kind
// 0x195 (405); then every window key once, as 0x193 (403). The last two
// leave the main menu that F2 opened and end the program.
TEST_F(Window, KeysReachThePlayerAsHandsetKeys) {
  const std::vector<KeyCase> keys = {
      {"Return", "26 403"}, {"Return", "26 403"},   {"Up", "59 403"},    {"Left", "61 403"},
      {"Right", "62 403"},  {"F1", "1 403"},        {"F1", "1 403"},     {"F2", "4 403"},
      {"Escape", "12 403"}, {"KP_Enter", "26 403"}, {"Escape", "12 403"}};
  WindowedPlayer player(Display(), {"--trace", "t.log"});
  ASSERT_FALSE(player.WaitForWindow("Plinkor").empty()) << player.Err();
  ASSERT_TRUE(player.Xdo("keydown Down sleep 1.5 keyup Down"));
  std::string typed;
  for (const KeyCase& key : keys) typed += std::string(" ") + key.key;
  ASSERT_TRUE(player.Xdo("key --delay 100" + typed));
  EXPECT_EQ(player.Wait(), 0) << player.Err();

  std::vector<std::string> expected = {"60 403"};
  for (const KeyCase& key : keys) expected.push_back(key.seen);
  std::vector<std::string> pressed;
  int repeats = 0;
  for (const std::string& seen : KeysSeen(player.path() / "t.log")) {
    if (seen == "60 405") {
      ++repeats;
    } else {
      pressed.push_back(seen);
    }
  }
  EXPECT_EQ(pressed, expected);
  EXPECT_GT(repeats, 0) << "no auto-repeat of the held key arrived as kind 0x195";
}

// The volume raised to 3, then the window closed as a window manager closes
// it: the screen closes as at power-off, and the settings file holds an
// empty playlist, the default switches and the new volume.
TEST_F(Window, ClosingTheWindowSavesTheSettings) {
  WindowedPlayer player(Display(), {});
  ASSERT_FALSE(player.WaitForWindow("Plinkor").empty()) << player.Err();
  ASSERT_TRUE(player.Xdo("key Up"));
  ASSERT_TRUE(player.CloseWindow());
  ASSERT_EQ(player.Wait(), 0) << player.Err();
  const std::string settings = ReadAll(player.path() / "data/plinkor/0/Zbin/Plinkor.dat");
  EXPECT_EQ(settings, std::string("\x00\x00\x01\x00\x03", 5));
  EXPECT_EQ(player.Err(), "");
}

// A hang-up (the terminal it was started from has gone) ends a window run
// as at power-off too, with the status a shell gives it, 128 + 1.
TEST_F(Window, AHangUpClosesTheScreenAsAtPowerOff) {
  WindowedPlayer player(Display(), {});
  ASSERT_FALSE(player.WaitForWindow("Plinkor").empty()) << player.Err();
  ASSERT_TRUE(player.Signal(SIGHUP));
  EXPECT_EQ(player.Wait(), 128 + SIGHUP) << player.Err();
  EXPECT_TRUE(fs::is_regular_file(player.path() / "data/plinkor/0/Zbin/Plinkor.dat"));
  EXPECT_NE(player.Err().find("ended by SIGHUP"), std::string::npos) << player.Err();
}

// The X server ending under a run (a display of this test's own): the
// screen closes as at power-off without it, and the run exits with 4.
TEST_F(Window, TheDisplayGoingAwayClosesTheScreenAsAtPowerOff) {
  auto display = std::make_unique<VirtualDisplay>();
  ASSERT_FALSE(display->name().empty()) << display->why();
  WindowedPlayer player(display->name(), {"--trace", "t.log"});
  ASSERT_FALSE(player.WaitForWindow("Plinkor").empty()) << player.Err();
  display.reset();
  EXPECT_EQ(player.Wait(), 4) << player.Err();
  EXPECT_TRUE(fs::is_regular_file(player.path() / "data/plinkor/0/Zbin/Plinkor.dat"));
  EXPECT_NE(ReadAll(player.path() / "t.log").find(" screen.close "), std::string::npos);
  const auto lines = SplitLines(player.Err());
  ASSERT_EQ(lines.size(), 1u) << player.Err();
  EXPECT_NE(lines[0].find("the display went away"), std::string::npos) << lines[0];
}

// A key script in a window runs in wall time beside the keyboard: its waits
// hold the script, not the window, and its exit key ends the run.
TEST_F(Window, KeyScriptRunsInWallTime) {
  WindowedPlayer player(Display(),
                        {"--trace", "t.log", "--keys", "wait 300ms; up; wait 300ms; exit"});
  ASSERT_EQ(player.Wait(), 0) << player.Err();
  std::vector<std::pair<int64_t, std::string>> keys;
  for (const std::string& line : SplitLines(ReadAll(player.path() / "t.log"))) {
    if (line.find(" screen.key @") == std::string::npos) continue;
    keys.emplace_back(std::stoll(line), line.substr(line.rfind(" @")));
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_GE(keys[0].first, 300);
  EXPECT_GE(keys[1].first, keys[0].first + 300);
  EXPECT_NE(keys[0].second.find(" 59 403"), std::string::npos) << keys[0].second;
  EXPECT_NE(keys[1].second.find(" 12 403"), std::string::npos) << keys[1].second;
}

// "mousemove" to the middle of the drawn key that presses `code`, in
// `window` at the default zoom.
std::string MouseToKey(const std::string& window, int32_t code) {
  constexpr int kScale = 3;
  const host::window::FrameLayout frame = host::window::frame_layout(132, 176);
  for (const host::window::FrameKey& key : frame.keys) {
    if (key.code != code) continue;
    const host::window::FrameRect& r = key.rect;
    return " mousemove --window " + window + " " + std::to_string((r.x + r.w / 2) * kScale) + " " +
           std::to_string((r.y + r.h / 2) * kScale);
  }
  ADD_FAILURE() << "no drawn key for " << code;
  return {};
}

// A click on each key drawn around the screen reaches the key method as the
// keyboard's key does; held down, the down key repeats as kind 0x195 until
// it is let go. The exit key ends the run.
TEST_F(Window, ClicksOnTheDrawnKeysReachThePlayerAsHandsetKeys) {
  struct Click {
    int32_t code;
    const char* seen;
  };
  const std::vector<Click> clicks = {{26, "26 403"}, {26, "26 403"}, {59, "59 403"}, {61, "61 403"},
                                     {62, "62 403"}, {1, "1 403"},   {1, "1 403"},   {4, "4 403"},
                                     {12, "12 403"}, {12, "12 403"}};
  WindowedPlayer player(Display(), {"--trace", "t.log"});
  const std::string window = player.WaitForWindow("Plinkor");
  ASSERT_FALSE(window.empty()) << player.Err();
  // Held for a second and a half, then a second more with the button up.
  ASSERT_TRUE(player.Xdo(MouseToKey(window, 60) + " mousedown 1 sleep 1.5 mouseup 1 sleep 1"));
  std::string commands;
  for (const Click& click : clicks) {
    commands += MouseToKey(window, click.code) + " click 1 sleep 0.1";
  }
  ASSERT_TRUE(player.Xdo(commands));
  EXPECT_EQ(player.Wait(), 0) << player.Err();

  std::vector<std::string> expected = {"60 403"};
  for (const Click& click : clicks) expected.push_back(click.seen);
  std::vector<std::string> pressed;
  int repeats = 0;
  for (const std::string& seen : KeysSeen(player.path() / "t.log")) {
    if (seen == "60 405") {
      EXPECT_EQ(pressed.size(), 1u) << "a repeat after the button was let go";
      ++repeats;
    } else {
      pressed.push_back(seen);
    }
  }
  EXPECT_EQ(pressed, expected);
  EXPECT_GT(repeats, 0) << "no repeat of the held key arrived as kind 0x195";
  // Twenty a second after the first half second: the second with the
  // button up added none.
  EXPECT_LE(repeats, 30);
}

struct ZoomCase {
  const char* name;
  std::vector<std::string> args;
  int width, height, scale;
};

class WindowZoom : public Window, public ::testing::WithParamInterface<ZoomCase> {};

// Stopped, so that the screen stands still, the window shows the frame
// zoomed, and in the frame's screen the screenshot key's picture of the
// framebuffer, the screen alone, with every pixel a scale x scale block.
TEST_P(WindowZoom, ShowsTheFramebufferInCrispBlocks) {
  const ZoomCase& c = GetParam();
  WindowedPlayer player(Display(), c.args);
  ASSERT_FALSE(player.WaitForWindow("Plinkor").empty()) << player.Err();
  ASSERT_TRUE(player.Xdo("key F1 sleep 0.5 key F12"));
  const fs::path shot = player.path() / "plinkor-1.png";
  for (int i = 0; i < 500 && player.Out().find("plinkor-1.png") == std::string::npos; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  const auto window = player.Grab();
  ASSERT_TRUE(player.Xdo("key Escape"));
  EXPECT_EQ(player.Wait(), 0) << player.Err();

  const auto screen = host::fw::load_png(shot);
  ASSERT_TRUE(screen) << player.Out() << player.Err();
  ASSERT_TRUE(window);
  ASSERT_EQ(screen->width, c.width);
  ASSERT_EQ(screen->height, c.height);
  const host::window::FrameLayout frame = host::window::frame_layout(c.width, c.height);
  ASSERT_EQ(window->width, frame.width * c.scale);
  ASSERT_EQ(window->height, frame.height * c.scale);
  const int left = frame.screen.x * c.scale;
  const int top = frame.screen.y * c.scale;
  int wrong = 0;
  for (int y = 0; y < c.height * c.scale; ++y) {
    for (int x = 0; x < c.width * c.scale; ++x) {
      wrong += window->at(left + x, top + y) != screen->at(x / c.scale, y / c.scale);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_NE(std::count(screen->pixels.begin(), screen->pixels.end(), screen->pixels[0]),
            static_cast<std::ptrdiff_t>(screen->pixels.size()))
      << "the screen shows nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Zooms, WindowZoom,
    ::testing::Values(ZoomCase{"Default", {}, 132, 176, 3},
                      ZoomCase{"Scale2", {"--scale", "2"}, 132, 176, 2},
                      ZoomCase{
                          "LargerScreen", {"--screen", "176x220", "--scale", "2"}, 176, 220, 2}),
    [](const auto& c) { return std::string(c.param.name); });

// A rip in the window is over before its progress is drawn: the title
// tells it, with the file's name and the seconds of sound it holds. The
// script waits for the window to be found under its first title.
TEST_F(Window, TheTitleTellsARipThatHasEnded) {
  WindowedPlayer player(Display(),
                        {"--keys", "wait 2s; soft-right; down x2; select; wait 200ms; soft-right"});
  ASSERT_FALSE(player.WaitForWindow("Plinkor").empty()) << player.Err();
  std::string title;
  for (int i = 0; i < 500 && title.find("ripped") == std::string::npos; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    title = player.Title();
  }
  ASSERT_TRUE(player.Xdo("key Escape"));
  EXPECT_EQ(player.Wait(), 0) << player.Err();
  const auto rip = plinkor::test::ReadWaveFile(player.path() / "X.mp3.wav");
  ASSERT_TRUE(rip.has_value());
  ASSERT_GT(rip->rate, 0);
  char length[32];
  std::snprintf(length, sizeof length, "%.1f s",
                static_cast<double>(rip->samples.size()) / rip->rate);
  EXPECT_EQ(title, std::string("Plinkor - ripped X.mp3.wav, ") + length);
}

// Without --scale the window takes the largest whole zoom that fits the
// display: on a 1366x768 screen the frame of a 132x176 screen, 261 pixels
// high, is zoomed twice (three times would be 783 pixels, past the bottom).
TEST_F(Window, TheZoomFitsTheDisplay) {
  VirtualDisplay low("1366x768x24");
  ASSERT_FALSE(low.name().empty()) << low.why();
  WindowedPlayer player(low.name(), {});
  ASSERT_FALSE(player.WaitForWindow("Plinkor").empty()) << player.Err();
  const auto window = player.Grab();
  ASSERT_TRUE(player.Xdo("key Escape"));
  EXPECT_EQ(player.Wait(), 0) << player.Err();
  ASSERT_TRUE(window);
  const host::window::FrameLayout frame = host::window::frame_layout(132, 176);
  EXPECT_EQ(window->width, 2 * frame.width);
  EXPECT_EQ(window->height, 2 * frame.height);
  EXPECT_LE(window->height, 768);
}

// A WAVE file's rate and samples; 0 and none when it cannot be read.
std::pair<int, std::vector<int16_t>> ReadWave(const std::filesystem::path& path) {
  const auto wave = plinkor::test::ReadWaveFile(path);
  if (!wave) return {0, {}};
  return {wave->rate, wave->samples};
}

struct SoundCase {
  const char* name;
  const char* driver;  // SDL's audio driver
  const char* said;    // what stderr says, in part; "" nothing at all
};

class WindowSound : public Window, public ::testing::WithParamInterface<SoundCase> {};

// Four seconds in the window against the same track headless: what was
// played (the capture) is the headless run's sound sample for sample, so
// every refill reached the ring before the device got there, and it grew
// with the wall clock. The first half second is left out: there the volume
// the first tick sets lands a little later than in emulated time.
TEST_P(WindowSound, PlaysWhatTheRingHoldsInRealTime) {
  WindowedPlayer player(Display(), {"--max-time", "4s", "--audio-out", "w.wav"}, GetParam().driver);
  ASSERT_EQ(player.Wait(), 0) << player.Err();
  if (*GetParam().said) {
    const auto lines = SplitLines(player.Err());
    ASSERT_EQ(lines.size(), 1u) << player.Err();
    EXPECT_NE(lines[0].find(GetParam().said), std::string::npos) << lines[0];
  } else {
    EXPECT_EQ(player.Err(), "");
  }
  ProgramFolder headless;
  fs::copy_file(kTrack, headless.path() / "X.mp3");
  ASSERT_EQ(
      headless.Run({"--headless", "--max-time", "4s", "--audio-out", "h.wav", "X.mp3"}).status, 0);

  const auto [rate, played] = ReadWave(player.path() / "w.wav");
  const auto [headless_rate, expected] = ReadWave(headless.path() / "h.wav");
  ASSERT_EQ(rate, 44100);
  ASSERT_EQ(headless_rate, 44100);
  // The device takes samples as it plays them, so the run's four seconds
  // hold about as many, no fewer and not many more.
  EXPECT_GT(played.size(), std::size_t{2 * 44100}) << "the wave player hardly moved";
  EXPECT_LT(played.size(), std::size_t{9 * 44100 / 2}) << "the wave player ran ahead";
  const std::size_t from = 44100 / 2;
  const std::size_t until = std::min(played.size(), expected.size());
  ASSERT_GT(until, from);
  std::size_t first_wrong = until;
  for (std::size_t i = from; i < until && first_wrong == until; ++i) {
    if (played[i] != expected[i]) first_wrong = i;
  }
  EXPECT_EQ(first_wrong, until) << "the window's sound departs at sample " << first_wrong;
}

INSTANTIATE_TEST_SUITE_P(Devices, WindowSound,
                         ::testing::Values(SoundCase{"Dummy", "dummy", ""},
                                           SoundCase{"None", "no-such-driver", "no sound device"},
                                           // ALSA's own report of the failed open stays unsaid.
                                           SoundCase{"AlsaWithoutCard", "alsa", "no sound device"}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace plinkor::test
