// Track selection: which playlist entry plays next. The playback tick asks
// at a track's end, the player view's left and right keys when the user
// skips. Nothing here starts or stops the player: it changes currentfile and
// filename and sets newfile, or clears Playing, and the next tick acts.
//
// The generator is never seeded, so every run draws the same sequence; where
// a pick falls depends only on how many draws came before it (the tick draws
// once per pass through the ring).
#include "playback/track_select.h"

#include "firmware/memory.h"
#include "shell/show_name.h"
#include "shell/state.h"

namespace {

constexpr uint32_t kMultiplier = 0x08088405;  // 134775813

}  // namespace

int32_t randint(int32_t bound) {
  randseed = randseed * kMultiplier + 1;
  // The high word of the 64-bit product: floor(randseed * bound / 2^32).
  const int64_t product = static_cast<int64_t>(randseed) * bound;
  return static_cast<int32_t>(product >> 32);
}

int16_t RandomPick() {
  curfilerand = currentfile;
  curfilerand = static_cast<int16_t>(randint(numfiles));
  // With one entry the first draw is the pick, even when it is the current
  // one. With none (no caller asks then) every draw gives 0, so drawing
  // again until it differed from a currentfile of 0 would never end.
  if (numfiles <= 1) return curfilerand;
  while (curfilerand == currentfile) curfilerand = static_cast<int16_t>(randint(numfiles));
  return curfilerand;
}

void SwitchToCurrent() {
  fw_copy(filename, files + static_cast<uint32_t>(currentfile) * kPathSize, kPathSize);
  // A slot whose path fills it whole would leave filename unterminated.
  filename[kPathSize - 1] = 0;
  UpdateShowName();
  // Last: the tick reads newfile first and then filename, now complete.
  newfile = 1;
}

void EndOfTrack() {
  // Exactly 1: a stored loop of 2 repeats the list below but not this track.
  if (loop == 1 && fromplaylist == 0) {
    newfile = 1;
    return;
  }
  if (numfiles == 0 || fromplaylist == 0) {
    Playing = 0;
    return;
  }
  currentfile = randomplay != 0 ? RandomPick() : static_cast<int16_t>(currentfile + 1);
  if (currentfile >= numfiles) {
    currentfile = 0;
    // The end of the list: the first entry becomes current, and without
    // repeat playback stops with it shown.
    if (loop == 0) Playing = 0;
  }
  SwitchToCurrent();
}

void PrevTrack() {
  if (fromplaylist == 0 || numfiles == 0) return;
  currentfile = randomplay != 0 ? RandomPick() : static_cast<int16_t>(currentfile - 1);
  // Deletions leave currentfile where it was, so it may stand past the end
  // of the list: one step down from there is still no entry (an empty slot,
  // silence and a stop), and the entry before the end is the last one.
  if (currentfile < 0 || currentfile >= numfiles) currentfile = static_cast<int16_t>(numfiles - 1);
  SwitchToCurrent();
}

void NextTrack() {
  if (fromplaylist == 0 || numfiles == 0) return;
  currentfile = randomplay != 0 ? RandomPick() : static_cast<int16_t>(currentfile + 1);
  if (currentfile >= numfiles) currentfile = 0;
  SwitchToCurrent();
}
