// The dialog chooses the rip's length in RipLen and hands the rip to the
// firmware's run-later process, which runs RipToFile.
#include "ui/rip_dialog.h"

#include "firmware/keys.h"
#include "firmware/tasks.h"
#include "firmware/timer.h"
#include "playback/output.h"
#include "rip/rip.h"
#include "shell/bytes.h"
#include "shell/state.h"

namespace {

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
  StoreByte(RipBusy, 1);
  fw_run_later(RipToFile, 1);
}

}  // namespace

int32_t RipKeys(int32_t key) {
  // Handed over: RipToFile is about to take RipLen as its length. A key that
  // closed the dialog or changed the length now would race with it, and a
  // second right soft key would start a second rip that empties the first
  // one's file; so the dialog, still shown, takes no key until the rip runs.
  if (RipOwnsTrack()) return 0;
  // No rip runs: the dialog's keys are alone with RipLen.
  const int8_t length = LoadByte(RipLen);
  switch (key) {
    case kKeySoftLeft:
    case kKeyExit:
      StoreByte(RipLen, 0);
      break;
    case kKeySoftRight:
      StartRip();
      break;
    case kKeyLeft:
      if (length > kRipLenMin) StoreByte(RipLen, static_cast<int8_t>(length - 1));
      break;
    case kKeyRight:
      if (length < kRipLenMax) StoreByte(RipLen, static_cast<int8_t>(length + 1));
      break;
    default:
      break;
  }
  return 0;
}
