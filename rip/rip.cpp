// The rip writes the beginning of the current track beside it as an IMA
// ADPCM WAVE file ("<track>.wav"): the 60-byte header, then units of 32
// blocks (8192 bytes, 16192 samples of the track each); after each unit the
// header is rewritten to count it, so that it tells the truth about what
// the file holds at every unit's end, also when the rip is cut short. It
// runs in the firmware's run-later process while the screen shows its
// progress.
//
// Two counters are shared with the key dispatch without a lock that anyone
// waits on: RipLen (units still to write) and Ripping (units the rip is to
// write). The stop key and the rip's countdown both change RipLen, and the
// handset has no compare-and-swap, only byte loads, stores and SWPB; so
// both go through a gate, one byte taken by a swap:
//
//   - Whoever swaps its mark into an open gate holds it, and only the holder
//     changes RipLen (the rip's end, which writes 0, aside).
//   - Whoever finds the gate held does not wait. The stop key finding the
//     rip inside leaves its mark there: the rip swaps the gate open as it
//     leaves, finds the key's mark in what it got back and takes the stop
//     itself before it goes on. The rip finding the key inside knows a stop
//     is being taken, and ends.
//
// The rip's start takes the gate in the same way while it copies RipLen into
// Ripping, so that a stop comes wholly before it (and nothing is ripped) or
// after it. So the countdown reads RipLen and writes it back decremented
// with no stop in between, a stop is taken whole by one side, before the rip can begin
// another unit, and nothing ever writes back a count from before a stop.
// After a stop RipLen stays 0, so a second stop takes nothing. RipBusy says,
// for the rest of the player, that the track source belongs to the rip.
#include "rip/rip.h"

#include "firmware/display.h"
#include "firmware/files.h"
#include "firmware/memory.h"
#include "firmware/text.h"
#include "playback/ima_adpcm.h"
#include "playback/track_source.h"
#include "playback/wav_header.h"
#include "shell/bytes.h"
#include "shell/state.h"

namespace {

// The gate's marks.
constexpr int8_t kGateOpen = 0;
constexpr int8_t kGateKey = 1;
constexpr int8_t kGateRip = 2;
SharedByte RipGate;

// A file whose rate field reads 0 opens nowhere; a rip of a track that never
// opened keeps the template's rate instead.
constexpr uint32_t kTemplateRate = 16000;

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
  return TextLength(path, kRipPathMax + 1) <= kRipPathMax;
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

// The header at the file's start rewritten to count `units`, built in
// `scratch` (the unit buffer, free between units), and the file's position
// put back at its end. True when the file took the header.
bool CountUnits(int32_t file, uint8_t* scratch, uint32_t rate, uint32_t units) {
  StartHeader(scratch, rate);
  FinishHeader(scratch, units);
  fw_seek(file, 0, 0, &err, &err);
  const bool taken = WriteAll(file, scratch, kWavHeaderSize);
  fw_seek(file, 0, 2, &err, &err);
  return taken;
}

// One unit: 32 blocks, each coded from 506 samples of the track of which the
// encoder takes the first 505. Samples go in at full scale: the listening
// level SoftVol is playback's, not the file's.
void MakeUnit(uint8_t* unit) {
  for (WB = 0; WB < kRipUnitBytes; WB += kBlockBytes) {
    // As many GetSound calls: in place in the track's store, or through `wave`.
    ImaCodeBlock(GetRun(wave, kBlockTaken), unit + WB);
  }
}

// The stop, taken by whichever side holds the gate: RipLen to 0, and
// Ripping less what was taken, the units completed. The rip may end and
// clear Ripping at any moment when the key takes the stop; finding 0 in
// what its swap got back, the key puts the 0 back. Returns the units taken.
int8_t TakeStop() {
  const int8_t left = SwapByte(RipLen, 0);
  if (left < 1) return 0;
  const int8_t total = LoadByte(Ripping);
  if (total >= 1 && SwapByte(Ripping, static_cast<int8_t>(total - left)) != total) {
    StoreByte(Ripping, 0);
  }
  return left;
}

// The last step: the screen and the keys see no rip any more, and only then
// does the track source go back to the rest of the player.
void EndRip() {
  StoreByte(Ripping, 0);
  StoreByte(RipLen, 0);
  fw_repaint();
  StoreByte(RipBusy, 0);
}

}  // namespace

void RipToFile(int32_t /*argument*/) {
  // Stopped by the teardown before it began: an existing file of that name
  // is left as it was. A track path too long for "<track>.wav" in the path
  // buffer rips nothing rather than write past it.
  if (RipBegin() < 1 || LoadByte(RipLen) < 1 || !PathFits(filename)) {
    EndRip();
    return;
  }

  auto* unit = static_cast<uint8_t*>(fw_alloc(kRipUnitBytes));
  const int32_t file = CreateRipFile();
  // The track from its first byte, whatever playback had reached.
  Mp3Init();
  const uint32_t rate = RipRate();
  // The header counts the units on the disk at every unit's end, so that a
  // file cut short by a kill or a power cut plays all it claims: none yet.
  StartHeader(unit, rate);
  FinishHeader(unit, 0);
  bool taken = WriteAll(file, unit, kWavHeaderSize);

  // A write the file does not take whole (a full disk, a file that could not
  // be made) ends the rip: the header then counts only the units that are on
  // the disk, and the file services leave no part of the failed one there.
  uint32_t units = 0;
  while (taken && LoadByte(RipLen) >= 1) {
    MakeUnit(unit);
    if (!WriteAll(file, unit, kRipUnitBytes)) break;
    ++units;
    taken = CountUnits(file, unit, rate, units);
    fw_repaint();
    // The last unit, or a stop: the rip ends here without reading RipLen again.
    if (RipCountDown() < 1) break;
  }
  // A header the file did not take is tried once more, as its last write.
  if (!taken) CountUnits(file, unit, rate, units);

  fw_close(file, &err);
  fw_free(unit);
  FreeMp3();
  EndRip();
}

int8_t RipBegin() {
  // The key is inside, taking the teardown's stop: there is nothing to rip.
  if (SwapByte(RipGate, kGateRip) == kGateKey) return 0;
  int8_t chosen = LoadByte(RipLen);
  StoreByte(Ripping, chosen);
  // A stop that came between the load and the store was left in the gate,
  // as in the countdown: the rip takes it, and rips nothing.
  while (SwapByte(RipGate, kGateOpen) == kGateKey) {
    if (SwapByte(RipGate, kGateRip) == kGateKey) return 0;
    TakeStop();
    chosen = 0;
  }
  return chosen;
}

int8_t RipCountDown() {
  // The key is inside, taking a stop.
  if (SwapByte(RipGate, kGateRip) == kGateKey) return 0;
  // It stops at 0 rather than going on to -1, which would draw the progress
  // bar past its frame.
  int8_t left = LoadByte(RipLen);
  if (left >= 1) {
    left = static_cast<int8_t>(left - 1);
    StoreByte(RipLen, left);
  }
  // A stop that came meanwhile was left in the gate: the rip takes the gate
  // back and takes the stop, unless the key has come in again meanwhile with
  // a stop of its own, which does the same.
  while (SwapByte(RipGate, kGateOpen) == kGateKey) {
    if (SwapByte(RipGate, kGateRip) == kGateKey) return 0;
    TakeStop();
    left = 0;
  }
  return left;
}

int8_t RipStop() {
  // The rip is inside its countdown (or an earlier stop waits there for
  // it): the mark now in the gate has the rip take the stop as it leaves.
  if (SwapByte(RipGate, kGateKey) != kGateOpen) return -1;
  const int8_t taken = TakeStop();
  // The rip may have looked in meanwhile; it has gone, knowing of the stop.
  StoreByte(RipGate, kGateOpen);
  return taken;
}
