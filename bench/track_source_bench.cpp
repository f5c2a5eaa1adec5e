// The track source's cost: GetSound for one second of audio (one refill of
// its store: decoding, file reads and the per-sample calls), and Mp3Init
// with its FreeMp3.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/tracks.h"
#include "firmware/memory.h"
#include "host/app/decode.h"
#include "host/firmware/firmware.h"
#include "playback/track_source.h"
#include "shell/state.h"
#include "tests/support/player_state.h"

namespace {

// Boots the host firmware with the track's folder as drive 4 and opens the
// track there; false when it does not play.
bool start_track(const plinkor::bench::Track& track) {
  plinkor::test::ResetPlayerState();
  host::app::boot_track_folder(track.folder, "4:\\" + track.name);
  Mp3Init();
  return PlayMp3 == 1;
}

void stop_track() {
  FreeMp3();
  fw_free(filename);
  filename = nullptr;
}

void BM_GetSoundOneSecond(benchmark::State& state, const std::string& name) {
  const auto track = plinkor::bench::bench_track(name);
  if (!start_track(track)) {
    state.SkipWithError(("cannot play " + track.name).c_str());
    return;
  }
  state.SetLabel(track.name);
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
  stop_track();
  state.SetItemsProcessed(samples);
}

void BM_Mp3InitAndFree(benchmark::State& state, const std::string& name) {
  const auto track = plinkor::bench::bench_track(name);
  if (!start_track(track)) {
    state.SkipWithError(("cannot play " + track.name).c_str());
    return;
  }
  FreeMp3();
  state.SetLabel(track.name);
  for (auto _ : state) {
    Mp3Init();
    FreeMp3();
  }
  fw_free(filename);
  filename = nullptr;
}

BENCHMARK_CAPTURE(BM_GetSoundOneSecond, 44100, std::string("bench-44100.mp3"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetSoundOneSecond, 48000, std::string("bench-48000.mp3"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mp3InitAndFree, 44100, std::string("bench-44100.mp3"))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
