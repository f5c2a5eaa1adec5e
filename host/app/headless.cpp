// A headless run: the key script's steps in order, then on until nothing
// plays or rips any more, the screen closed as at power-off so the settings
// are saved. --max-time cuts both short.
#include "host/app/headless.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "host/app/loader.h"
#include "host/app/message.h"
#include "host/app/run_end.h"
#include "host/app/screenshot.h"
#include "host/app/script_runner.h"
#include "host/firmware/files.h"
#include "host/firmware/firmware.h"
#include "host/firmware/kernel.h"
#include "host/firmware/sound.h"

namespace host::app {
namespace {

namespace fw = host::fw;

// Emulated time: each wait runs the firmware on to its end.
class EmulatedClock final : public ScriptClock {
 public:
  explicit EmulatedClock(int64_t limit_us) : limit_us_(limit_us) {}
  int64_t now_us() const override { return fw::now_us(); }
  std::optional<int64_t> wait_until(int64_t until_us) override {
    fw::run_until(until_us);
    return std::nullopt;
  }
  std::optional<int64_t> wait_idle() override {
    fw::wait_idle(limit_us_);
    return std::nullopt;
  }

 private:
  int64_t limit_us_;
};

// Paused is silence that no read of a file explains. The player reads its
// track as it plays it, also through silence in it and at its end (where
// the third silent refill stops the ring): it refills its 32 KiB input
// buffer whenever that runs low. So a ring that has played silence for
// longer than any stream takes to use up a full buffer, with no read since,
// is paused. The most a buffer can play is bounded by the shape of a frame,
// whatever its bit rate (free format included): every frame has a 4-byte
// header and at least 9 bytes of side information (MPEG-2 mono), and gives
// at most 1,152 samples a channel, the most a track's first frame can fix.
// To that come the second the track source decodes at once (at most 48,000
// samples) and the half ring a refill codes at once.
constexpr int64_t kInputBufferBytes = 32768;
constexpr int64_t kLeastFrameBytes = 4 + 9;
constexpr int64_t kMostFrameSamples = 1152;
constexpr int64_t kMostRate = 48000;
constexpr int64_t kBlockSamples = 505;
constexpr int64_t kHalfRingBlocks = 64;
constexpr int64_t kPausedBlocks =
    (kInputBufferBytes / kLeastFrameBytes + 1) * kMostFrameSamples / kBlockSamples +
    kMostRate / kBlockSamples + 1 + kHalfRingBlocks;

// Notes how long the ring has played silence without a read since.
class PauseWatch {
 public:
  bool paused() {
    const uint64_t reads = fw::read_count();
    const int64_t quiet = fw::wave_status().quiet_blocks;
    if (reads != reads_ || quiet < quiet_from_) {
      reads_ = reads;
      quiet_from_ = quiet;
    }
    return quiet - quiet_from_ >= kPausedBlocks;
  }

 private:
  uint64_t reads_ = fw::read_count();
  int64_t quiet_from_ = fw::wave_status().quiet_blocks;
};

// Tells, once, that the run will not end by itself: with the script done,
// the player has started a track again that it played since then (Repeat
// On, or a playlist in a circle), and would go on so for ever.
class RepeatWatch {
 public:
  explicit RepeatWatch(bool told) : told_(told) {
    if (fw::wave_playing()) started_.insert(fw::last_read_path());
  }
  void look() {
    if (told_) return;
    const int64_t starts = fw::wave_status().ring_starts;
    if (starts == starts_) return;
    starts_ = starts;
    const std::string track = fw::last_read_path();
    if (started_.insert(track).second) return;
    told_ = true;
    const auto file = fw::host_path(track);
    say((file ? file->string() : track) +
        " plays again and the key script is done: this run repeats until a "
        "signal ends it (Ctrl-C); give --max-time to end it at a time");
  }

 private:
  bool told_;
  int64_t starts_ = fw::wave_status().ring_starts;
  std::set<std::string> started_;
};

// After the script: on while a sound plays or a rip works.
void run_out(int64_t limit, bool repeat_told) {
  PauseWatch pause;
  RepeatWatch repeat(repeat_told);
  while (!player_done() && fw::now_us() < limit) {
    repeat.look();
    if (fw::later_busy()) {
      fw::wait_idle(limit);
      continue;
    }
    if (!fw::wave_playing() || pause.paused()) return;
    const auto due = fw::next_due_us();
    const int64_t step = due ? *due : fw::now_us() + fw::kTickMs * 1000;
    fw::run_until(std::min(step, limit));
  }
}

}  // namespace

int run_headless(const Options& options, const std::vector<Step>& script,
                 const std::optional<std::string>& track, bool repeat_told) {
  const int64_t limit = options.max_time_us.value_or(std::numeric_limits<int64_t>::max());
  fw::set_realtime(options.realtime);
  // A rip then moves with the emulated clock: the same script, the same run.
  fw::set_later_paced(true);
  run_then_finish(
      [&] {
        load_player(track);
        fw::run_idle();
        EmulatedClock clock(limit);
        ScriptRunner(script, limit).run(clock);
        run_out(limit, repeat_told || options.max_time_us.has_value());
      },
      [&] {
        if (!options.screenshot.empty()) save_screenshot(options.screenshot);
      });
  return 0;
}

}  // namespace host::app
