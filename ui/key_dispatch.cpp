// Key dispatch. Every key event goes to whichever part owns the screen: an
// open menu takes every key, a running rip only its stop key, the rip dialog
// its own keys, and otherwise the player view's ControlKeys. Each handled
// key is followed by a repaint request, except while a rip runs: the rip
// asks for its own after every unit.
#include "ui/key_dispatch.h"

#include "firmware/display.h"
#include "firmware/keys.h"
#include "firmware/sound.h"
#include "playback/output.h"
#include "playback/track_select.h"
#include "rip/rip.h"
#include "shell/state.h"
#include "ui/main_menu.h"
#include "ui/menu.h"
#include "ui/rip_dialog.h"

namespace {

constexpr uint8_t kVolumeMax = 4;

// Play or stop. Stopping only asks: the next tick stops the output.
void PlayOrStop() {
  if (Playing != 0) {
    Playing = 0;
    return;
  }
  // A rip handed over or running owns the track source; starting playback
  // now would open and decode the track under it.
  if (RipOwnsTrack()) return;
  StartTrack();
}

void VolumeUp() {
  // A level above the top (from a damaged settings file) is not raised.
  if (Volume >= kVolumeMax) return;
  ++Volume;
  fw_volume(Volume);
}

void VolumeDown() {
  if (Volume == 0) return;
  --Volume;
  fw_volume(Volume);
}

}  // namespace

int32_t ControlKeys(int32_t key) {
  switch (key) {
    case kKeySoftLeft:
      PlayOrStop();
      break;
    case kKeySoftRight:
      ShowMainMenu();
      break;
    case kKeyExit:
      Playing = 0;
      return 1;
    case kKeySelect:
      Paused = Paused == 0 ? 1 : 0;
      break;
    case kKeyUp:
      VolumeUp();
      break;
    case kKeyDown:
      VolumeDown();
      break;
    case kKeyLeft:
    case kKeyRight:
      // The rip reads filename for its file's name and opens the track from
      // it; after an early stop the rip is still at work while the player
      // view takes keys again, so the track stays as it is until it ends.
      if (RipOwnsTrack()) break;
      if (key == kKeyLeft) {
        PrevTrack();
      } else {
        NextTrack();
      }
      break;
    default:
      break;
  }
  return 0;
}

int32_t OnKey(ScreenRecord* /*screen*/, const KeyMessage* message) {
  const KeyEvent* event = message->event;
  if (event->kind != kKeyPress && event->kind != kKeyRepeat) return 0;
  const int32_t key = event->code & 0xFF;

  if (MenuActive != 0) {
    const int32_t result = MenuOnKey(key);
    fw_repaint();
    return result;
  }
  if (LoadByte(Ripping) >= 1) {
    // The whole code word, not its low byte. RipStop and the rip's own
    // countdown keep out of each other's way (rip/rip.cpp): the countdown
    // can neither undo the stop nor be counted twice.
    if (event->code == kKeySoftRight) RipStop();
    return 0;
  }
  const int32_t result = LoadByte(RipLen) != 0 ? RipKeys(key) : ControlKeys(key);
  fw_repaint();
  return result;
}
