// The soak run: a headless player on a playlist of fixture tracks, in random
// order with repeat, for hours of emulated time. Every few emulated seconds
// it takes a random action: a key of the player view (skip, volume, pause,
// play and stop, a stray code), an entry played from the playlist view, the
// level switch, About, a file added from the browser or an entry deleted,
// a rip now and then (some stopped early), and now and then the exit key and
// a new start, as a user would close and reopen it.
//
//   plinkor_soak [--hours H] [--seed N] [--tracks N]
//
// It stops at the first fault of the host firmware (overrun, bad release,
// block still held) and checks at every close that no file stays open, that
// the settings file holds the playlist and the switches as they stood, and
// that every rip file's header tells its length. Its figures go to stdout;
// exit status 0 when the run held, 1 when it did not, 2 for bad arguments.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/keys.h"
#include "fuzz/support/run.h"
#include "host/firmware/fault.h"
#include "host/firmware/files.h"
#include "host/firmware/firmware.h"
#include "host/firmware/kernel.h"
#include "host/firmware/memory.h"
#include "host/firmware/sound.h"
#include "host/firmware/trace.h"
#include "rip/rip.h"
#include "shell/state.h"
#include "tests/support/trace_line.h"

namespace {

namespace fs = std::filesystem;
namespace fuzz = plinkor::fuzz;

constexpr std::size_t kWavHeader = 60;
constexpr const char* kMusic = "Music";

struct Options {
  double hours = 10;
  uint32_t seed = 1;
  int tracks = 100;
};

// What the trace shows of the run, counted as it goes (the rip's thread
// traces too).
struct Counts {
  std::atomic<int64_t> keys{0};
  std::atomic<int64_t> starts{0};     // playback started on a track
  std::atomic<int64_t> rip_files{0};  // rips that created their file
};

Counts counts;

void Count(std::string_view line) {
  const std::string_view name = plinkor::test::TraceName(line);
  if (name == "screen.key") {
    ++counts.keys;
  } else if (name == "play_mem" && line.find(" 32828 ") != std::string_view::npos) {
    ++counts.starts;
  } else if (name == "open" && line.find(".wav\" 33034") != std::string_view::npos) {
    ++counts.rip_files;
  }
}

std::string Le16(std::size_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

uint32_t Le32(const std::string& bytes, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

std::string SettingsFile(const std::vector<std::string>& paths, const uint8_t (&switches)[4]) {
  std::string out(1, static_cast<char>(paths.size()));
  for (const std::string& path : paths) out += Le16(path.size() + 1) + path + '\0';
  for (uint8_t value : switches) out += static_cast<char>(value);
  return out;
}

// The settings file the player should write if it closed now.
std::string Expected() {
  std::vector<std::string> paths;
  for (uint32_t i = 0; i < numfiles; ++i) paths.emplace_back(files + i * kPathSize);
  const uint8_t switches[4] = {loop, static_cast<uint8_t>(SoftVol),
                               static_cast<uint8_t>(randomplay), Volume};
  return SettingsFile(paths, switches);
}

class Soak {
 public:
  explicit Soak(const Options& options) : options_(options), random_(options.seed) {}

  int run() {
    const auto wall_start = std::chrono::steady_clock::now();
    const std::string first = setup();
    fuzz::boot(drives_);
    host::fw::set_trace_sink(Count);
    fuzz::start(first.c_str());
    play_entry(0);
    const int64_t end_us = static_cast<int64_t>(options_.hours * 3'600'000'000.0);
    while (elapsed_us() < end_us) {
      fuzz::advance(pick(1000, 8000));
      act();
      ++actions_;
      if (!host::fw::screen_open()) restart(first);
      expected_ = Expected();
    }
    close_and_check();
    host::fw::set_trace_sink({});
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    report(wall);
    return 0;
  }

 private:
  // The tracks on drive 0 and the settings file that lists them; returns the
  // start track.
  std::string setup() {
    std::vector<fs::path> fixtures;
    for (const auto& entry : fs::directory_iterator(PLINKOR_FIXTURES)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == ".mp3" && name.rfind("bench-", 0) != 0) {
        fixtures.push_back(entry.path());
      }
    }
    std::sort(fixtures.begin(), fixtures.end());
    if (fixtures.empty()) throw std::runtime_error("no fixture tracks in " PLINKOR_FIXTURES);
    fs::create_directories(drives_.drive(0) / kMusic);
    std::vector<std::string> paths;
    for (int i = 0; i < options_.tracks; ++i) {
      const fs::path& fixture = fixtures[static_cast<std::size_t>(i) % fixtures.size()];
      char prefix[8];
      std::snprintf(prefix, sizeof prefix, "%03d ", i + 1);
      const std::string name = prefix + fixture.filename().string();
      fs::copy_file(fixture, drives_.drive(0) / kMusic / name);
      paths.push_back(std::string("0:\\") + kMusic + "\\" + name);
    }
    const uint8_t switches[4] = {1, 1, 1, 3};  // repeat, full level, random order, volume 3
    expected_ = SettingsFile(paths, switches);
    fuzz::write_file(drives_.settings(),
                     {reinterpret_cast<const uint8_t*>(expected_.data()), expected_.size()});
    return paths.front();
  }

  int64_t elapsed_us() const { return before_us_ + host::fw::now_us(); }

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  void key(int32_t code, int times = 1) {
    for (int i = 0; i < times && host::fw::screen_open(); ++i) fuzz::press(code, kKeyPress);
  }

  // Back to the player view from wherever an action left the screen.
  void player_view() {
    if (Ripping.load() >= 1 || RipOwnsTrack()) fuzz::wait_idle();
    for (int i = 0; i < 4 && host::fw::screen_open() && (MenuActive != 0 || RipLen.load() != 0);
         ++i) {
      key(kKeyExit);
    }
  }

  // The main menu's item `item`, chosen.
  void menu_item(int item) {
    key(kKeySoftRight);
    key(kKeyDown, item);
    key(kKeySelect);
  }

  void play_entry(int index) {
    menu_item(0);
    key(kKeyDown, index);
    key(kKeySelect);
    player_view();
  }

  void rip() {
    menu_item(2);
    if (RipLen.load() == 0) return player_view();
    // The next tick stops playback and lets the track go to the rip.
    fuzz::advance(400);
    if (pick(0, 1) == 0) {
      key(kKeyRight, pick(0, 12));
    } else {
      key(kKeyLeft, pick(0, 30));
    }
    key(kKeySoftRight);
    ++rips_;
    if (pick(0, 3) == 0) {
      fuzz::advance(pick(5, 2000));
      key(kKeySoftRight);
      ++rips_stopped_;
    }
    fuzz::wait_idle();
    player_view();
    key(kKeySoftLeft);  // playback again
  }

  // A file of the Music folder added from the browser, or an entry deleted
  // from the playlist view, keeping the playlist near its size.
  void edit_playlist() {
    if (numfiles < options_.tracks && numfiles < kMaxFiles) {
      menu_item(1);
      key(kKeySelect);  // drive 0:
      key(kKeyDown);    // 0:\Music
      key(kKeySelect);
      key(kKeyDown, pick(1, options_.tracks));
      key(kKeySelect);  // added
      ++added_;
    } else if (numfiles > 0) {
      menu_item(0);
      key(kKeyDown, pick(0, numfiles - 1));
      key(kKeySoftLeft);  // deleted
      ++deleted_;
    }
    player_view();
  }

  void act() {
    const int roll = pick(0, 999);
    if (roll < 200) {
      key(pick(0, 1) == 0 ? kKeyRight : kKeyLeft);
    } else if (roll < 350) {
      key(pick(0, 1) == 0 ? kKeyUp : kKeyDown, pick(1, 3));
    } else if (roll < 450) {
      key(kKeySelect);  // pause or resume
    } else if (roll < 500) {
      key(kKeySoftLeft);  // stop or play
    } else if (roll < 560) {
      play_entry(pick(0, numfiles > 0 ? numfiles - 1 : 0));
    } else if (roll < 580) {
      // A stray code or event kind, not the exit key.
      int32_t code = pick(0, 255);
      if (code == kKeyExit) code = 0;
      const int16_t kinds[] = {kKeyPress, kKeyRepeat, 0x194, 0};
      fuzz::press(code, kinds[pick(0, 3)]);
      player_view();
    } else if (roll < 590) {
      menu_item(4);  // the level switch
      player_view();
    } else if (roll < 595) {
      menu_item(6);  // About
      key(kKeySoftRight);
    } else if (roll < 610) {
      rip();
    } else if (roll < 620) {
      edit_playlist();
    } else if (roll < 622) {
      key(kKeyExit);  // the player closes; run() starts it again
    }
  }

  void restart(const std::string& first) {
    check_close();
    before_us_ += host::fw::now_us();
    ++restarts_;
    fuzz::boot(drives_);
    fuzz::start(first.c_str());
    play_entry(0);
  }

  void close_and_check() {
    player_view();
    check_close();
  }

  // After a close: the checks of the host program's end (no block held,
  // no file open) and the files the player leaves.
  void check_close() {
    fuzz::finish();
    peak_heap_ = std::max(peak_heap_, host::fw::heap_peak());
    samples_ += host::fw::wave_status().samples;
    pattern_blocks_ += host::fw::wave_status().pattern_blocks;
    fuzz::require(fuzz::read_file(drives_.settings()) == expected_,
                  "the settings file does not hold the playlist and switches of the close");
    rip_bytes_ = 0;
    for (const auto& entry : fs::directory_iterator(drives_.drive(0) / kMusic)) {
      if (entry.path().extension() != ".wav") continue;
      const std::string file = fuzz::read_file(entry.path());
      fuzz::require(file.size() >= kWavHeader && Le32(file, 4) + 8 == file.size() &&
                        Le32(file, 56) + kWavHeader == file.size(),
                    "a rip file whose header does not tell its length: " + entry.path().string());
      rip_bytes_ += file.size();
    }
  }

  void report(double wall) const {
    const int64_t emulated = elapsed_us() / 1'000'000;
    std::printf("soak: %lldh %02lldm %02llds of emulated time in %.0f s of wall time (%.0fx)\n",
                static_cast<long long>(emulated / 3600), static_cast<long long>(emulated / 60 % 60),
                static_cast<long long>(emulated % 60), wall, static_cast<double>(emulated) / wall);
    std::printf("soak: seed %u, %d tracks, random order with repeat\n", options_.seed,
                options_.tracks);
    std::printf("soak: %lld actions, %lld keys, %lld track starts, %lld samples played\n",
                static_cast<long long>(actions_), static_cast<long long>(counts.keys.load()),
                static_cast<long long>(counts.starts.load()), static_cast<long long>(samples_));
    std::printf("soak: %lld rips (%lld stopped early, %lld files created), %.1f MB of rip files\n",
                static_cast<long long>(rips_), static_cast<long long>(rips_stopped_),
                static_cast<long long>(counts.rip_files.load()),
                static_cast<double>(rip_bytes_) / 1e6);
    std::printf(
        "soak: %lld entries added, %lld deleted, %lld restarts; playlist of %u at the end\n",
        static_cast<long long>(added_), static_cast<long long>(deleted_),
        static_cast<long long>(restarts_), static_cast<unsigned>(final_entries()));
    std::printf("soak: most heap held at once %zu bytes; %lld blocks played as fresh memory\n",
                peak_heap_, static_cast<long long>(pattern_blocks_));
    std::printf(
        "soak: no fault, no block held and no file open after each close, settings file "
        "intact, every rip file whole\n");
  }

  std::size_t final_entries() const {
    return expected_.empty() ? 0 : static_cast<uint8_t>(expected_[0]);
  }

  Options options_;
  std::mt19937 random_;
  fuzz::Drives drives_;
  std::string expected_;
  int64_t before_us_ = 0;  // emulated time of the runs before this one
  int64_t actions_ = 0;
  int64_t rips_ = 0;
  int64_t rips_stopped_ = 0;
  int64_t added_ = 0;
  int64_t deleted_ = 0;
  int64_t restarts_ = 0;
  int64_t samples_ = 0;
  int64_t pattern_blocks_ = 0;
  std::size_t peak_heap_ = 0;
  std::size_t rip_bytes_ = 0;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "plinkor_soak: %s (usage: plinkor_soak [--hours H] [--seed N] [--tracks N])\n",
               problem.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage("missing value for " + arg);
    const std::string value = argv[++i];
    char* end = nullptr;
    if (arg == "--hours") {
      options.hours = std::strtod(value.c_str(), &end);
      if (*end != 0 || !(options.hours > 0)) usage("bad hours " + value);
    } else if (arg == "--seed") {
      options.seed = static_cast<uint32_t>(std::strtoul(value.c_str(), &end, 10));
      if (*end != 0) usage("bad seed " + value);
    } else if (arg == "--tracks") {
      options.tracks = static_cast<int>(std::strtol(value.c_str(), &end, 10));
      if (*end != 0 || options.tracks < 1 || options.tracks > 128) usage("bad tracks " + value);
    } else {
      usage("unknown option " + arg);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  int status = 1;
  fuzz::guarded([&] {
    Soak soak(options);
    status = soak.run();
  });
  return status;
}
