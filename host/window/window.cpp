// The window's run. The main thread is the firmware thread: it waits for
// SDL's events, and between them runs every firmware event that has come
// due, with the emulated clock following the wall clock. Keys become key
// events (auto-repeat as kind 0x195), and so do clicks on the keys drawn
// around the screen (held, they repeat as a held keyboard key does);
// closing the window closes the screen, and after each round the window
// shows the framed screen when it has changed and takes the task's name as
// its title. The sound device's thread only
// takes samples from the wave player (sound_device.cpp); without a device
// the clock drives the wave player as in a headless run.
#include "host/window/window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "firmware/keys.h"
#include "host/app/key_map.h"
#include "host/app/loader.h"
#include "host/app/message.h"
#include "host/app/run_end.h"
#include "host/app/screenshot.h"
#include "host/app/script_runner.h"
#include "host/app/task_name.h"
#include "host/firmware/display.h"
#include "host/firmware/files.h"
#include "host/firmware/firmware.h"
#include "host/firmware/kernel.h"
#include "host/window/display_watch.h"
#include "host/window/handset_frame.h"
#include "host/window/rip_note.h"
#include "host/window/sound_device.h"

namespace host::window {

using app::HandsetKey;
using app::kHandsetKeys;
using app::kScreenshotKey;
using app::load_player;
using app::next_screenshot;
using app::Options;
using app::player_done;
using app::run_then_finish;
using app::save_screenshot;
using app::say;
using app::say_out;
using app::Step;
using app::task_name;

namespace {

namespace fw = host::fw;
using app::ScriptClock;
using app::ScriptRunner;

struct WindowKey {
  SDL_Keycode key;
  int32_t code;
};

// SDL's key for one of its names; a name SDL does not know is a fault of
// the key map.
SDL_Keycode sdl_key(std::string_view name) {
  const SDL_Keycode key = SDL_GetKeyFromName(std::string(name).c_str());
  if (key == SDLK_UNKNOWN) throw std::logic_error("no keyboard key is named " + std::string(name));
  return key;
}

// The keyboard keys that press handset keys, from the key map.
const std::vector<WindowKey>& window_keys() {
  static const std::vector<WindowKey> keys = [] {
    std::vector<WindowKey> made;
    for (const HandsetKey& key : kHandsetKeys) {
      for (const std::string_view name : key.keyboard) {
        if (!name.empty()) made.push_back({sdl_key(name), key.code});
      }
    }
    return made;
  }();
  return keys;
}

// The title until the program names its task.
constexpr const char* kUnnamedTitle = "plinkor";

// The longest the loop waits for an event before it looks at the firmware
// again: the run-later thread (a rip) queues repaints that no SDL event
// announces.
constexpr int64_t kLongestWaitUs = 10'000;

// A key held down with the mouse repeats as a held keyboard key does: after
// half a second, twenty times a second.
constexpr int64_t kRepeatDelayUs = 500'000;
constexpr int64_t kRepeatEveryUs = 50'000;

struct SdlDestroy {
  void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
  void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
  void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
};
template <typename T>
using Sdl = std::unique_ptr<T, SdlDestroy>;

// Ends SDL's video, which open() has started, after everything made with it.
struct VideoStarted {
  VideoStarted() = default;
  VideoStarted(const VideoStarted&) = delete;
  VideoStarted& operator=(const VideoStarted&) = delete;
  ~VideoStarted() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

bool set(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// The video drivers worth trying: those whose display the environment
// names. Left to itself SDL would go on to the console's graphics or to
// drivers that show nothing, which is no window a user can see.
// SDL_VIDEODRIVER, when set, chooses for itself.
std::string video_drivers() {
  if (set("SDL_VIDEODRIVER")) return std::getenv("SDL_VIDEODRIVER");
  std::string drivers;
  if (set("DISPLAY")) drivers = "x11";
  if (set("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
  return drivers;
}

// The emulated clock set to follow the wall clock from now on.
class WallClock {
 public:
  int64_t now_us() const {
    const auto elapsed = std::chrono::steady_clock::now() - origin_;
    return base_ + std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  }

 private:
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
  int64_t base_ = fw::now_us();
};

// The script's time in the window: one round's wall time, which the loop
// sets; a wait that has not come to its end says when to look again.
class RoundClock final : public ScriptClock {
 public:
  int64_t now = 0;
  int64_t now_us() const override { return now; }
  std::optional<int64_t> wait_until(int64_t until_us) override {
    if (now < until_us) return until_us;
    return std::nullopt;
  }
  std::optional<int64_t> wait_idle() override {
    if (fw::later_busy()) return now + kLongestWaitUs;
    return std::nullopt;
  }
};

}  // namespace

struct Window::State {
  State(int screen_w, int screen_h) : frame(screen_w, screen_h) {}

  VideoStarted video;  // first in, last out
  Sdl<SDL_Window> window;
  Sdl<SDL_Renderer> renderer;
  Sdl<SDL_Texture> texture;
  HandsetFrame frame;
  fw::Framebuffer shown;      // the screen as the window shows it
  std::vector<int32_t> down;  // the handset keys shown pressed
  bool keys_changed = false;
  std::optional<int32_t> clicked;  // the key held down with the mouse
  int64_t next_repeat_us = 0;      // of the clicked key, on the wall clock
  std::string title;
  uint64_t created_seen = fw::last_created().count;
  std::string rip_note;  // in the title once a rip has ended

  // Shows the framed screen when the screen or the keys have changed since
  // it was last shown, or always.
  void show(bool always) {
    const fw::Framebuffer& screen = fw::framebuffer();
    if (!always && !keys_changed && screen == shown) return;
    shown = screen;
    keys_changed = false;
    const std::vector<uint32_t>& picture = frame.compose(shown, down);
    SDL_UpdateTexture(texture.get(), nullptr, picture.data(),
                      frame.layout().width * static_cast<int>(sizeof(uint32_t)));
    SDL_RenderClear(renderer.get());
    SDL_RenderCopy(renderer.get(), texture.get(), nullptr, nullptr);
    SDL_RenderPresent(renderer.get());
  }

  void key_down(int32_t code) {
    if (std::ranges::find(down, code) != down.end()) return;
    down.push_back(code);
    keys_changed = true;
  }
  void key_up(int32_t code) {
    const auto [first, last] = std::ranges::remove(down, code);
    if (first == last) return;
    down.erase(first, last);
    keys_changed = true;
  }

  // A press of the key under the pointer; the key stays down, repeating,
  // until the button is let go or the pointer leaves it.
  void click(int x, int y, int64_t now_us) {
    const FrameKey* key = key_at(frame.layout(), x, y);
    if (!key) return;
    clicked = key->code;
    next_repeat_us = now_us + kRepeatDelayUs;
    key_down(key->code);
    fw::press(key->code, kKeyPress);
  }
  void let_go() {
    if (!clicked) return;
    key_up(*clicked);
    clicked.reset();
  }
  void pointer_moved(int x, int y) {
    if (!clicked) return;
    const FrameKey* key = key_at(frame.layout(), x, y);
    if (!key || key->code != *clicked) let_go();
  }
  // The clicked key's repeat, when it is due.
  void repeat(int64_t now_us) {
    if (!clicked || now_us < next_repeat_us) return;
    next_repeat_us = now_us + kRepeatEveryUs;
    fw::press(*clicked, kKeyRepeat);
  }
  std::optional<int64_t> next_repeat() const {
    if (!clicked) return std::nullopt;
    return next_repeat_us;
  }

  // The title: the task's name, and what the last rip left.
  void follow_task_name() {
    std::string name = task_name();
    if (name.empty()) name = kUnnamedTitle;
    if (!rip_note.empty()) name += " - " + rip_note;
    if (name == title) return;
    title = std::move(name);
    SDL_SetWindowTitle(window.get(), title.c_str());
  }

  // A file the player created, once the run-later process (the rip's) has
  // nothing more to do, is a rip that has ended: the only other file it
  // creates, the settings, it writes as the screen closes.
  void follow_rips() {
    const fw::Created created = fw::last_created();
    if (created.count == created_seen || fw::later_busy()) return;
    created_seen = created.count;
    if (const auto file = fw::host_path(created.path)) {
      rip_note = window::rip_note(*file);
    }
  }

  // The screenshot key writes into the current folder; a failure is said,
  // naming the folder, and the run goes on.
  static void screenshot() {
    try {
      const auto file = next_screenshot({});
      save_screenshot(file);
      say_out("saved the screen as " + file.string());
    } catch (const std::exception& error) {
      std::error_code unknown;
      const auto here = std::filesystem::current_path(unknown);
      say(std::string(error.what()) + " (" + std::string(kScreenshotKey) +
          " saves into the current folder" + (unknown ? "" : ", " + here.string()) +
          ": start plinkor in a folder you can write)");
    }
  }

  // Mouse positions arrive in the frame's pixels: the renderer's logical
  // size undoes the zoom.
  void handle(const SDL_Event& event, int64_t now_us) {
    switch (event.type) {
      case SDL_QUIT:
        close();
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) close();
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          show(true);
        }
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          // No key-up nor button-up comes for what was held as the focus left.
          let_go();
          down.clear();
          keys_changed = true;
        }
        break;
      case SDL_KEYDOWN:
        key(event.key);
        break;
      case SDL_KEYUP:
        if (const auto* known = window_key(event.key)) key_up(known->code);
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_LEFT) click(event.button.x, event.button.y, now_us);
        break;
      case SDL_MOUSEBUTTONUP:
        if (event.button.button == SDL_BUTTON_LEFT) let_go();
        break;
      case SDL_MOUSEMOTION:
        pointer_moved(event.motion.x, event.motion.y);
        break;
      default:
        break;
    }
  }

  static const WindowKey* window_key(const SDL_KeyboardEvent& key) {
    const auto& keys = window_keys();
    const auto known = std::ranges::find(keys, key.keysym.sym, &WindowKey::key);
    return known == keys.end() ? nullptr : &*known;
  }

  void key(const SDL_KeyboardEvent& key) {
    static const SDL_Keycode screenshot_key = sdl_key(kScreenshotKey);
    if (key.keysym.sym == screenshot_key) {
      if (!key.repeat) screenshot();
      return;
    }
    const auto* known = window_key(key);
    if (!known) return;
    key_down(known->code);
    fw::press(known->code, key.repeat ? kKeyRepeat : kKeyPress);
  }

  // As the firmware at power-off: the screen closes and the settings are
  // saved; the run ends once the program has gone.
  static void close() { fw::close_screen(); }

  // Waits for events until `wake_us` of `clock` at the latest, handling
  // every one that comes.
  void wait_events(const WallClock& clock, int64_t wake_us) {
    const int64_t wait_us = std::max<int64_t>(0, wake_us - clock.now_us());
    SDL_Event event;
    if (!SDL_WaitEventTimeout(&event, static_cast<int>((wait_us + 999) / 1000))) return;
    do {
      handle(event, clock.now_us());
    } while (SDL_PollEvent(&event));
  }
};

namespace {

// The window's zoom: --scale's, else the largest whole one at which the
// window fits the display's usable area (at least 1): a fixed zoom cut the
// bottom off on a low screen.
int zoom(const Options& options, const FrameLayout& layout) {
  constexpr int kWithoutDisplaySize = 3;
  constexpr int kMostZoom = 16;
  if (options.scale) return *options.scale;
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return kWithoutDisplaySize;
  return std::clamp(std::min(usable.w / layout.width, usable.h / layout.height), 1, kMostZoom);
}

}  // namespace

std::unique_ptr<Window> Window::open(const Options& options) {
  const std::string drivers = video_drivers();
  if (drivers.empty()) return nullptr;
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  window_keys();  // a key map that names no key fails here, not at a key
  auto state = std::make_unique<State>(options.screen_w, options.screen_h);
  const FrameLayout& layout = state->frame.layout();
  const auto failed = [](const char* what) {
    return std::runtime_error(std::string("cannot ") + what + ": " + SDL_GetError());
  };
  // The handset's pixels stay square blocks at any zoom.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  const int scale = zoom(options, layout);
  state->window.reset(SDL_CreateWindow(kUnnamedTitle, SDL_WINDOWPOS_CENTERED,
                                       SDL_WINDOWPOS_CENTERED, layout.width * scale,
                                       layout.height * scale, SDL_WINDOW_RESIZABLE));
  if (!state->window) throw failed("open the window");
  // A handset screen is small: SDL's own renderer draws it exactly, with no
  // graphics stack in between to go wrong on a remote or virtual display.
  state->renderer.reset(SDL_CreateRenderer(state->window.get(), -1, SDL_RENDERER_SOFTWARE));
  if (!state->renderer) throw failed("draw in the window");
  SDL_RenderSetLogicalSize(state->renderer.get(), layout.width, layout.height);
  SDL_RenderSetIntegerScale(state->renderer.get(), SDL_TRUE);
  state->texture.reset(SDL_CreateTexture(state->renderer.get(), SDL_PIXELFORMAT_RGB888,
                                         SDL_TEXTUREACCESS_STREAMING, layout.width, layout.height));
  if (!state->texture) throw failed("draw in the window");
  state->title = kUnnamedTitle;
  return std::make_unique<Window>(Key{}, std::move(state));
}

Window::Window(Key, std::unique_ptr<State> state) : state_(std::move(state)) {}
Window::~Window() = default;

int Window::run(const Options& options, const std::vector<Step>& script,
                const std::optional<std::string>& track) {
  State& s = *state_;
  const int64_t limit = options.max_time_us.value_or(ScriptRunner::kForever);
  std::string why;
  auto sound = SoundDevice::open(why);
  if (!sound) {
    say("no sound device (" + why + "); playing silently");
  }
  s.show(true);
  const WallClock clock;
  const auto after = [&] {
    if (!options.screenshot.empty()) save_screenshot(options.screenshot);
  };
  watch_display([&] {
    run_then_finish(
        [&] {
          sound.reset();
          throw fw::Stop(fw::StopCause::display, "the display went away; the settings are saved");
        },
        after);
  });
  struct Unwatch {
    ~Unwatch() { unwatch_display(); }
  } unwatch;
  run_then_finish(
      [&] {
        // The device's thread ends before the clock takes the wave player
        // back, however the loop ends.
        struct SoundOff {
          std::unique_ptr<SoundDevice>& device;
          ~SoundOff() { device.reset(); }
        } sound_off{sound};
        load_player(track);
        ScriptRunner live(script, limit);
        RoundClock round;
        for (;;) {
          const int64_t now = std::min(clock.now_us(), limit);
          fw::run_until(now);
          round.now = now;
          const auto script_wake = live.run(round);
          s.show(false);
          s.follow_rips();
          s.follow_task_name();
          if (player_done() || now >= limit) break;
          int64_t wake = std::min(now + kLongestWaitUs, limit);
          if (const auto due = fw::next_due_us()) wake = std::min(wake, *due);
          if (script_wake) wake = std::min(wake, *script_wake);
          if (const auto repeat = s.next_repeat()) wake = std::min(wake, *repeat);
          s.wait_events(clock, wake);
          s.repeat(clock.now_us());
        }
      },
      after);
  return 0;
}

}  // namespace host::window
