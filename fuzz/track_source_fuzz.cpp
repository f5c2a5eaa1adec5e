// Any bytes as a track: the track source opens it, hands out every sample
// through GetSound until the stream ends, and releases it. Between any two
// calls the source keeps its invariants while it plays (the undecoded bytes
// lie inside the input buffer, the frame and store positions inside their
// buffers), the stream ends within as many samples as the bytes can hold,
// and afterwards no block is held and no file is open. The track plays twice:
// as it is, and with one of its reads failing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "firmware/memory.h"
#include "fuzz/support/run.h"
#include "host/firmware/files.h"
#include "host/firmware/memory.h"
#include "playback/track_source.h"
#include "shell/state.h"

namespace {

namespace fuzz = plinkor::fuzz;

constexpr const char kTrack[] = "0:\\t.mp3";
constexpr int32_t kInputSize = 32768;
constexpr uint32_t kMaxFrameValues = 1152 * 2;
constexpr uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

bool KnownRate(uint32_t rate) {
  for (uint32_t known : kRates) {
    if (rate == known) return true;
  }
  return false;
}

void CheckStreaming() {
  fuzz::require(
      bytesLeft >= 0 && MP3Bufpos >= MP3Buf && MP3Bufpos + bytesLeft <= MP3Buf + kInputSize,
      "the undecoded bytes leave the input buffer");
  fuzz::require(channels == 1 || channels == 2, "a channel count other than 1 or 2");
  fuzz::require(samplesize > 0 && samplesize <= kMaxFrameValues && framepos < samplesize,
                "the frame position leaves the frame");
  fuzz::require(KnownRate(samplerate) && samplepos < samplerate,
                "the store position leaves the store");
}

// Plays the track in drive 0 to its end and releases it.
void Play(std::size_t size) {
  filename = static_cast<char*>(fw_alloc(kPathSize));
  fw_copy(filename, kTrack, sizeof kTrack);
  Mp3Init();
  // Every frame takes at least one byte of the file and yields at most
  // 1152 samples of the left channel; the leading frame of silence and one
  // second's store come on top.
  const uint64_t bound = kMaxFrameValues / 2 * (uint64_t{size} + 2) + 48000;
  uint64_t samples = 0;
  while (PlayMp3 != 0) {
    GetSound();
    if (PlayMp3 != 0) CheckStreaming();
    fuzz::require(++samples <= bound, "the stream does not end");
  }
  fuzz::require(GetSound() == 0, "an ended stream hands out sound");
  FreeMp3();
  fw_free(filename);
  fuzz::require(host::fw::held_blocks().empty(), "a block is still held after FreeMp3");
  fuzz::require(host::fw::open_file_count() == 0, "the track is still open after FreeMp3");
}

}  // namespace

// The failing read is the first to the eighth, as the first byte says.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const fuzz::Drives drives;
  fuzz::guarded([&] {
    drives.clear();
    fuzz::write_file(drives.drive(0) / "t.mp3", std::span(data, size));
    fuzz::boot(drives);
    Play(size);
    if (size == 0) return;
    fuzz::boot(drives);
    host::fw::fail_nth(host::fw::Operation::read, data[0] % 8 + 1);
    Play(size);
  });
  return 0;
}
