// The playback engine's hot paths on the host firmware: one block through
// the IMA ADPCM encoder, and one refill of a ring half (64 blocks of 506
// samples from the track source, scaled and coded), as the tick makes it.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include "firmware/memory.h"
#include "firmware/timer.h"
#include "host/firmware/firmware.h"
#include "playback/ima_adpcm.h"
#include "playback/output.h"
#include "playback/track_source.h"
#include "shell/state.h"
#include "tests/support/player_state.h"

namespace {

void BM_ImaCodeBlock(benchmark::State& state) {
  std::array<int16_t, kBlockTaken> samples{};
  // A rising sweep, so the step index moves as it does with music.
  for (uint32_t i = 0; i < kBlockTaken; ++i) {
    samples[i] = static_cast<int16_t>((i * i * 37) % 40000 - 20000);
  }
  std::array<uint8_t, kBlockBytes> block{};
  ima_step = 0;
  for (auto _ : state) {
    ImaCodeBlock(samples.data(), block.data());
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlockSamples);
}
BENCHMARK(BM_ImaCodeBlock);

constexpr const char* kTrack = "4:\\rate-44100-stereo.mp3";

void OpenTrack() {
  std::memcpy(filename, kTrack, std::strlen(kTrack) + 1);
  Mp3Init();
}

// The second half's refill, the track reopened (untimed) when it runs out.
void BM_RingRefill(benchmark::State& state) {
  host::fw::Config config;
  config.drives[4] = PLINKOR_FIXTURES;
  host::fw::boot(config);
  plinkor::test::ResetPlayerState();
  SoftVol = 1;
  filename = static_cast<char*>(fw_alloc(kPathSize));
  AudioInit();
  OpenTrack();
  AudioStart();
  buffer = const_cast<uint8_t*>(WaveParams->ring_end) - kRingSize;
  for (auto _ : state) {
    if (PlayMp3 == 0) {
      state.PauseTiming();
      FreeMp3();
      OpenTrack();
      state.ResumeTiming();
    }
    FillBuffer2();
  }
  state.SetItemsProcessed(state.iterations() * 64 * kBlockTaken);
  fw_timer_stop(&timer);
  FreeMp3();
  TickPending = 0;
  AudioTerminate();
  fw_free(filename);
}
BENCHMARK(BM_RingRefill)->Unit(benchmark::kMicrosecond);

}  // namespace
