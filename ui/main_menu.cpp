// The main menu, hub of the menu views: the playlist, the file browser, the
// rip dialog, the three player switches (repeat, level, random order) and
// About. A switch's label is read from its value whenever the list is
// built, so choosing one rebuilds the list and puts the cursor back on it.
#include "ui/main_menu.h"

#include "firmware/keys.h"
#include "rip/rip.h"
#include "shell/state.h"
#include "ui/file_browser.h"
#include "ui/menu.h"
#include "ui/playlist_view.h"

namespace {

constexpr char kMainMenuKeys[] = "Cancel     Select";
constexpr char kAboutKeys[] = "                    OK";

// The items, in the order they are listed.
enum MainItem : int8_t {
  kPlaylist = 0,
  kAddFiles = 1,
  kRip = 2,
  kRepeat = 3,
  kLevel = 4,
  kRandom = 5,
  kAbout = 6,
};

// SoftVol's two levels: full, and each sample divided by 16.
constexpr int8_t kLevelFull = 1;
constexpr int8_t kLevelQuiet = 16;
// The rip dialog's preset, in units.
constexpr int8_t kRipPreset = 30;

void Relist(int8_t item) {
  ShowMainMenu();
  Selected = item;
}

void OpenRipDialog() {
  // After an early stop the rip may still be at work with both counters
  // back at 0; a new length now would send its loop on for another 30
  // units. The menu just closes, and the dialog can be opened once it ends.
  if (RipOwnsTrack()) return;
  // The next tick stops the output and releases the track for the rip.
  Playing = 0;
  StoreByte(RipLen, kRipPreset);
}

void RunItem(int8_t item) {
  switch (item) {
    case kPlaylist:
      ShowPlaylist();
      break;
    case kAddFiles:
      ShowFilesMenu();
      break;
    case kRip:
      OpenRipDialog();
      break;
    case kRepeat:
      loop = static_cast<uint8_t>(loop ^ 1);
      Relist(kRepeat);
      break;
    case kLevel:
      // Any value but 16, a damaged setting included, goes to 16.
      SoftVol = SoftVol == kLevelQuiet ? kLevelFull : kLevelQuiet;
      Relist(kLevel);
      break;
    case kRandom:
      randomplay = static_cast<int8_t>(randomplay ^ 1);
      Relist(kRandom);
      break;
    case kAbout:
      ShowAbout();
      break;
    default:
      break;
  }
}

}  // namespace

void ShowMainMenu() {
  ClearMenu();
  MenuOnKeySub = MainMenuOnKey;
  AddMenuItem("Playlist", 0);
  AddMenuItem("Add files to playlist", 0);
  AddMenuItem("Rip to wave", 0);
  AddMenuItem(loop != 0 ? "Repeat On" : "Repeat Off", 0);
  AddMenuItem(SoftVol == kLevelFull ? "Silent mode" : "Aloud mode", 0);
  AddMenuItem(randomplay != 0 ? "Random On" : "Random Off", 0);
  AddMenuItem("About", 0);
  ButtonsText = kMainMenuKeys;
  MenuActive = 1;
}

int32_t MainMenuOnKey(int32_t key) {
  switch (key) {
    case kKeySoftLeft:
    case kKeyExit:
      MenuActive = 0;
      break;
    case kKeySoftRight:
    case kKeySelect:
      // Closed first: an item that opens no view of its own leaves the
      // player screen behind.
      MenuActive = 0;
      RunItem(Selected);
      break;
    default:
      break;
  }
  return 0;
}

void ShowAbout() {
  ClearMenu();
  ShowCursor = 0;
  MenuOnKeySub = AboutOnKey;
  AddMenuItem("  Plinkor elf 1.1", 0);
  // Ten blanks and a name of at most eleven characters fill a row.
  AddMenuItem("          the authors", 0);
  AddMenuItem("see README", 0);
  MenuActive = 1;
  ButtonsText = kAboutKeys;
}

int32_t AboutOnKey(int32_t key) {
  // Straight back to the player view, not to the main menu.
  if (key == kKeySoftRight || key == kKeyExit) MenuActive = 0;
  return 0;
}
