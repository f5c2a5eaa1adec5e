// The playback engine's hot paths on the host firmware: one block through
// the IMA ADPCM encoder, and one refill of a ring half (64 blocks of 506
// samples from the track source, scaled and coded), as the tick makes it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/tracks.h"
#include "firmware/memory.h"
#include "firmware/timer.h"
#include "host/app/decode.h"
#include "host/firmware/firmware.h"
#include "playback/ima_adpcm.h"
#include "playback/output.h"
#include "playback/track_source.h"
#include "shell/state.h"
#include "tests/support/player_state.h"

namespace {

// Boots the host firmware with the track's folder as drive 4 and names the
// track in `filename`, as the player holds it.
void name_track(const plinkor::bench::Track& track) {
  plinkor::test::ResetPlayerState();
  host::app::boot_track_folder(track.folder, "4:\\" + track.name);
  SoftVol = 1;
}

// The encoder's cost depends on the music (how its codes branch), so it codes
// the track's own samples: the blocks of its fifth second, one after the other.
void BM_ImaCodeBlock(benchmark::State& state) {
  const auto track = plinkor::bench::bench_track("bench-44100.mp3");
  name_track(track);
  Mp3Init();
  if (PlayMp3 == 0) {
    state.SkipWithError(("cannot play " + track.name).c_str());
    return;
  }
  for (uint32_t i = 0; i < 4 * samplerate; ++i) GetSound();
  std::vector<int16_t> samples(samplerate);
  for (auto& sample : samples) sample = static_cast<int16_t>(GetSound());
  FreeMp3();
  fw_free(filename);

  const std::size_t blocks = samples.size() / kBlockTaken;
  uint8_t block[kBlockBytes];
  ima_step = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    ImaCodeBlock(samples.data() + next * kBlockTaken, block);
    benchmark::DoNotOptimize(block);
    next = next + 1 == blocks ? 0 : next + 1;
  }
  state.SetLabel(track.name);
  state.SetItemsProcessed(state.iterations() * kBlockSamples);
}
BENCHMARK(BM_ImaCodeBlock);

// The second half's refill, the track reopened (untimed) when it runs out.
void BM_RingRefill(benchmark::State& state) {
  const auto track = plinkor::bench::bench_track("bench-44100.mp3");
  name_track(track);
  AudioInit();
  Mp3Init();
  AudioStart();
  buffer = const_cast<uint8_t*>(WaveParams->ring_end) - kRingSize;
  for (auto _ : state) {
    if (PlayMp3 == 0) {
      state.PauseTiming();
      FreeMp3();
      Mp3Init();
      state.ResumeTiming();
    }
    FillBuffer2();
  }
  state.SetLabel(track.name);
  state.SetItemsProcessed(state.iterations() * (kHalfSize / kBlockBytes) * kBlockTaken);
  fw_timer_stop(&timer);
  FreeMp3();
  TickPending = 0;
  AudioTerminate();
  fw_free(filename);
}
BENCHMARK(BM_RingRefill)->Unit(benchmark::kMicrosecond);

}  // namespace
