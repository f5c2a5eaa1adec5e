// The firmware heap while the player plays: a headless run of the player,
// started by its loader as `plinkor --headless` starts it, over ten seconds
// of a track. The counter heap_peak is the most bytes the player held on the
// firmware heap at once, as the host firmware accounts them; scripts/bench
// sets it against the buffers the design allocates.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/tracks.h"
#include "host/app/headless.h"
#include "host/app/options.h"
#include "host/firmware/firmware.h"
#include "host/firmware/memory.h"
#include "tests/support/player_state.h"

namespace {

constexpr int64_t kPlayUs = 10'000'000;

// A fresh drive 0 (with its Zbin folder, for the settings), removed at the end.
class ScratchDrive {
 public:
  ScratchDrive() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "plinkor-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    if (!path_.empty()) std::filesystem::create_directories(path_ / "Zbin");
  }
  ~ScratchDrive() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDrive(const ScratchDrive&) = delete;
  ScratchDrive& operator=(const ScratchDrive&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void BM_PlayingHeapPeak(benchmark::State& state, const std::string& name) {
  const auto track = plinkor::bench::bench_track(name);
  ScratchDrive drive;
  if (drive.path().empty()) {
    state.SkipWithError("cannot make a scratch folder for drive 0");
    return;
  }
  host::app::Options options;
  options.headless = true;
  options.max_time_us = kPlayUs;
  std::size_t peak = 0;
  for (auto _ : state) {
    host::fw::Config config;
    config.drives[0] = drive.path();
    config.drives[4] = track.folder;
    host::fw::boot(config);
    plinkor::test::ResetPlayerState();
    host::app::run_headless(options, {}, "4:\\" + track.name);
    peak = host::fw::heap_peak();
  }
  state.SetLabel(track.name);
  state.counters["heap_peak"] = static_cast<double>(peak);
}
BENCHMARK_CAPTURE(BM_PlayingHeapPeak, 48000, std::string("bench-48000.mp3"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
