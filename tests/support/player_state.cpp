#include "tests/support/player_state.h"

#include "playback/output.h"
#include "rip/rip.h"
#include "shell/state.h"

namespace plinkor::test {

void ResetPlayerState() {
  files = {};
  numfiles = {};
  currentfile = {};
  fromplaylist = {};
  filename = {};
  showfilename = {};
  curpath = {};
  loop = {};
  randomplay = {};
  SoftVol = {};
  Volume = 2;
  mp3FrameInfo = {};
  MP3Buf = {};
  MP3Bufpos = {};
  MP3DEC = {};
  mp3handle = {};
  bytesLeft = {};
  offset = {};
  err = {};
  Wavebuf = {};
  framebuf = {};
  samplepos = {};
  framepos = {};
  samplesize = {};
  samplerate = {};
  PlayMp3 = {};
  endoffile = {};
  channels = {};
  ima_step = {};
  WaveParams = {};
  buffer = {};
  ima1 = {};
  wave = {};
  WB = {};
  PlayTime = {};
  Playing = {};
  Paused = {};
  currbuf = {};
  offcount = {};
  newfile = {};
  timer = {};
  curfilerand = {};
  randseed = {};
  RipLen.store(0);
  Ripping.store(0);
  RipBusy.store(0);
  TickPending = 0;
  MenuItems = {};
  ButtonsText = {};
  for (auto& item : ItemTypes) item = 0;
  MenuOnKeySub = {};
  NumOfItems = {};
  MenuActive = {};
  Selected = {};
  ShowCursor = {};
}

}  // namespace plinkor::test
