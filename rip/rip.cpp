// The rip writes the beginning of the current track beside it as an IMA
// ADPCM WAVE file ("<track>.wav"): the 60-byte header, then units of 32
// blocks (8192 bytes, 16192 samples of the track each), and at the end a
// header that tells the truth about what was written. It runs in the
// firmware's run-later process while the screen shows its progress.
//
// Two counters are shared with the key dispatch without a lock: RipLen
// (units still to write) and Ripping (units the rip is to write). The rip's
// countdown and the stop key each change them in one atomic step with
// respect to the other (compare-and-swap and exchange on the bytes), so a
// stop is neither lost nor half applied. RipBusy says, for the rest of the
// player, that the track source belongs to the rip.
#include "rip/rip.h"

#include "firmware/display.h"
#include "firmware/files.h"
#include "firmware/keys.h"
#include "firmware/memory.h"
#include "firmware/tasks.h"
#include "firmware/text.h"
#include "firmware/timer.h"
#include "playback/ima_adpcm.h"
#include "playback/output.h"
#include "playback/track_source.h"
#include "playback/wav_header.h"
#include "shell/state.h"

namespace {

// A file whose rate field reads 0 opens nowhere; a rip of a track that never
// opened keeps the template's rate instead.
constexpr uint32_t kTemplateRate = 16000;

void PutLe32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t RipRate() {
  return samplerate != 0 ? samplerate : kTemplateRate;
}

// A copy of the template at `header` with the stream's rate, and the byte
// rate that belongs to it (256 bytes per 505 samples), so that players that
// size their buffers or seek by it get it right.
void StartHeader(uint8_t* header, uint32_t rate) {
  fw_copy(header, WavHdr, kWavHeaderSize);
  PutLe32(header + kWavRateOffset, rate);
  PutLe32(header + kWavByteRateOffset, rate * kBlockBytes / kBlockSamples);
}

// The sizes the template only pretends: the data actually written, the RIFF
// chunk around it (the header's 60 bytes less the 8 of the RIFF tag and size)
// and the samples those blocks code.
void FinishHeader(uint8_t* header, uint32_t units) {
  const uint32_t data = units * kRipUnitBytes;
  PutLe32(header + kWavDataSizeOffset, data);
  PutLe32(header + kWavRiffSizeOffset, data + kWavHeaderSize - 8);
  PutLe32(header + kWavSampleLengthOffset, units * kRipUnitBlocks * kBlockSamples);
}

// Whether "<path>.wav" and its zero fit the 256-byte path buffer.
bool PathFits(const char* path) {
  uint32_t n = 0;
  while (n <= kRipPathMax && path[n] != 0) ++n;
  return n <= kRipPathMax;
}

// True when the file took all `size` bytes.
bool WriteAll(int32_t file, const uint8_t* bytes, uint32_t size) {
  return fw_write(file, bytes, size, &err) == static_cast<int32_t>(size);
}

// The file beside the track, created or emptied; -1 when that fails, with
// which the file services do nothing, and the rip ends at its first write.
int32_t CreateRipFile() {
  auto* path = static_cast<char*>(fw_alloc(kPathSize));
  fw_format(path, "%s.wav", filename);
  const int32_t file = fw_open(path, kOpenCreate, kModeCreate, &err);
  fw_free(path);
  return file;
}

// The header rewritten from what the file holds: every unit written, the
// one an early stop let finish included.
void FixHeader(int32_t file, uint32_t rate, uint32_t units) {
  auto* header = static_cast<uint8_t*>(fw_alloc(kWavHeaderSize));
  StartHeader(header, rate);
  FinishHeader(header, units);
  fw_seek(file, 0, 0, &err, &err);
  fw_write(file, header, kWavHeaderSize, &err);
  fw_free(header);
}

// One unit: 32 blocks, each coded from 506 samples of the track of which the
// encoder takes the first 505. Samples go in at full scale: the listening
// level SoftVol is playback's, not the file's.
void MakeUnit(uint8_t* unit) {
  for (WB = 0; WB < kRipUnitBytes; WB += kBlockBytes) {
    for (uint32_t i = 0; i < kBlockTaken; ++i) wave[i] = static_cast<int16_t>(GetSound());
    ImaCodeBlock(wave, unit + WB);
  }
}

// The countdown after each unit; false once no unit is left. The stop key
// may set RipLen to 0 at any moment: the decrement is a compare-and-swap
// from the value it read, so it never writes back a count taken before the
// stop. It stops at 0 rather than going on to -1, which would draw the
// progress bar past its frame.
bool CountDown() {
  int8_t left = RipLen.load();
  while (left >= 1 && !RipLen.compare_exchange_weak(left, static_cast<int8_t>(left - 1))) {
  }
  return left > 1;
}

// The last step: the screen and the keys see no rip any more, and only then
// does the track source go back to the rest of the player.
void EndRip() {
  Ripping.store(0);
  RipLen.store(0);
  fw_repaint();
  RipBusy.store(0);
}

// The rip takes over the track source, so it may begin only once playback
// has let go of it: the menu item cleared Playing, and the next tick would
// stop the output and free the track. A key quicker than that tick does
// here what the tick would do, and the tick goes, so that it cannot free
// the track a second time.
void StartRip() {
  if (TickPending != 0) {
    fw_timer_stop(&timer);
    AudioStop();
  }
  RipBusy.store(1);
  fw_run_later(RipToFile, 1);
}

}  // namespace

int32_t RipKeys(int32_t key) {
  // Handed over: RipToFile is about to take RipLen as its length. A key that
  // closed the dialog or changed the length now would race with it, and a
  // second right soft key would start a second rip that empties the first
  // one's file; so the dialog, still shown, takes no key until the rip runs.
  if (RipOwnsTrack()) return 0;
  switch (key) {
    case kKeySoftLeft:
    case kKeyExit:
      RipLen.store(0);
      break;
    case kKeySoftRight:
      StartRip();
      break;
    case kKeyLeft:
      if (RipLen.load() > kRipLenMin) RipLen.fetch_sub(1);
      break;
    case kKeyRight:
      if (RipLen.load() < kRipLenMax) RipLen.fetch_add(1);
      break;
    default:
      break;
  }
  return 0;
}

void RipToFile(int32_t /*argument*/) {
  const int8_t chosen = RipLen.load();
  Ripping.store(chosen);
  // Stopped by the teardown before it began: an existing file of that name
  // is left as it was. A track path too long for "<track>.wav" in the path
  // buffer rips nothing rather than write past it.
  if (chosen < 1 || !PathFits(filename)) {
    EndRip();
    return;
  }

  auto* unit = static_cast<uint8_t*>(fw_alloc(kRipUnitBytes));
  const int32_t file = CreateRipFile();
  // The track from its first byte, whatever playback had reached.
  Mp3Init();
  const uint32_t rate = RipRate();
  // Until the fix-up the header keeps the template's sizes, so that a file
  // cut short still plays all it holds.
  StartHeader(unit, rate);
  bool taken = WriteAll(file, unit, kWavHeaderSize);

  // A write the file does not take whole (a full disk, a file that could not
  // be made) ends the rip: the fix-up then counts only the units that are on
  // the disk, and the file services leave no part of the failed one there.
  uint32_t units = 0;
  while (taken && RipLen.load() >= 1) {
    MakeUnit(unit);
    taken = WriteAll(file, unit, kRipUnitBytes);
    if (!taken) break;
    fw_repaint();
    ++units;
    // The last unit, or a stop: the rip ends here without reading RipLen again.
    if (!CountDown()) break;
  }
  FixHeader(file, rate, units);

  fw_close(file, &err);
  fw_free(unit);
  FreeMp3();
  EndRip();
}

int8_t RipStop() {
  const int8_t left = RipLen.exchange(0);
  // 0: the last unit is under way or the rip has ended; nothing to stop.
  if (left < 1) return 0;
  // Ripping becomes the units completed when RipLen was taken. The rip may
  // have ended meanwhile and cleared it; then it stays 0.
  int8_t total = Ripping.load();
  while (total >= 1 && !Ripping.compare_exchange_weak(total, static_cast<int8_t>(total - left))) {
  }
  return left;
}

void RipStopAndWait() {
  if (!RipOwnsTrack()) return;
  RipStop();
  // There is nothing to block on: the rip finishes the unit in progress
  // (milliseconds of decoding) and clears RipBusy as its very last step, so
  // the wait is a short spin on that byte.
  while (RipOwnsTrack()) {
  }
}
