// The track source's cost: GetSound for one second of audio (one refill:
// decoding, file reads and the per-sample calls), and Mp3Init with its
// FreeMp3. The three-minute tracks come from `scripts/make-fixtures DIR
// --bench`; without them the demo track stands in.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "firmware/memory.h"
#include "host/firmware/firmware.h"
#include "playback/track_source.h"
#include "shell/state.h"
#include "tests/support/player_state.h"

namespace {

// Boots the host firmware with the fixtures as drive 4 and opens `name`
// there; false when the file is missing.
bool start_track(const std::string& name) {
  if (!std::filesystem::exists(std::filesystem::path(PLINKOR_FIXTURES) / name)) return false;
  host::fw::Config config;
  config.drives[4] = PLINKOR_FIXTURES;
  host::fw::boot(config);
  plinkor::test::ResetPlayerState();
  filename = static_cast<char*>(fw_alloc(kPathSize));
  const std::string path = "4:\\" + name;
  std::memcpy(filename, path.c_str(), path.size() + 1);
  Mp3Init();
  return PlayMp3 == 1;
}

std::string track_or_demo(const std::string& wanted) {
  return std::filesystem::exists(std::filesystem::path(PLINKOR_FIXTURES) / wanted) ? wanted
                                                                                   : "demo.mp3";
}

void BM_GetSoundOneSecond(benchmark::State& state, const std::string& wanted) {
  const std::string name = track_or_demo(wanted);
  if (!start_track(name)) {
    state.SkipWithError(("cannot play " + name).c_str());
    return;
  }
  state.SetLabel(name);
  int64_t samples = 0;
  for (auto _ : state) {
    int32_t sum = 0;
    for (uint32_t i = 0; i < samplerate; ++i) sum += GetSound();
    benchmark::DoNotOptimize(sum);
    samples += samplerate;
    if (PlayMp3 == 0) {
      state.PauseTiming();
      FreeMp3();
      Mp3Init();
      state.ResumeTiming();
    }
  }
  FreeMp3();
  state.SetItemsProcessed(samples);
}

void BM_Mp3InitAndFree(benchmark::State& state, const std::string& wanted) {
  const std::string name = track_or_demo(wanted);
  if (!start_track(name)) {
    state.SkipWithError(("cannot play " + name).c_str());
    return;
  }
  FreeMp3();
  state.SetLabel(name);
  for (auto _ : state) {
    Mp3Init();
    FreeMp3();
  }
}

BENCHMARK_CAPTURE(BM_GetSoundOneSecond, 44100, std::string("bench-44100.mp3"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetSoundOneSecond, 48000, std::string("bench-48000.mp3"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mp3InitAndFree, 44100, std::string("bench-44100.mp3"))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
