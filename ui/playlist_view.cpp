// The playlist view: one item per entry, shown by its file name. The left
// soft key deletes the entry under the cursor, the right soft key or select
// plays it, which also lets the track selection move on through the playlist
// from then on. The view exists only while the playlist has entries.
#include "ui/playlist_view.h"

#include <cstdint>

#include "firmware/keys.h"
#include "firmware/memory.h"
#include "playback/output.h"
#include "rip/rip.h"
#include "shell/show_name.h"
#include "shell/state.h"
#include "ui/main_menu.h"
#include "ui/menu.h"

namespace {

constexpr char kPlaylistKeys[] = "Delete        Play";

char* Slot(int32_t index) {
  return files + static_cast<uint32_t>(index) * kPathSize;
}

// Moves the entries behind `index` up by one: slots index + 1 to 128 onto
// index to 127, so the store's first 128 slots stay the playlist's.
void DeleteEntry(int32_t index) {
  fw_copy(Slot(index), Slot(index + 1),
          kMaxFiles * kPathSize - static_cast<uint32_t>(index) * kPathSize);
  --numfiles;
  // Deleting never touches playback: a track that plays goes on from its own
  // copy of the path, and currentfile keeps its number.
  ShowPlaylist();
  if (MenuActive == 0) return;
  Selected = static_cast<int8_t>(index < NumOfItems ? index : index - 1);
}

void PlayEntry(int32_t index) {
  // A rip that has been handed over or is running owns the track source and
  // reads filename for its own file's name: nothing may start under it, so
  // the entry is not played and the view stays.
  if (RipOwnsTrack()) return;
  MenuActive = 0;
  fw_copy(filename, Slot(index), kPathSize);
  UpdateShowName();
  currentfile = static_cast<int16_t>(index);
  fromplaylist = 1;
  if (Playing != 0) {
    // The tick reads newfile and then filename, which is already complete.
    newfile = 1;
    return;
  }
  StartTrack();
}

}  // namespace

void ShowPlaylist() {
  ClearMenu();
  if (numfiles == 0) return;
  MenuOnKeySub = PlaylistOnKey;
  // numfiles never passes the menu's 128 items; the bound keeps the item
  // store whole should it ever do so.
  for (uint32_t i = 0; i < numfiles && i < kMaxItems; ++i) {
    AddMenuItem(ExtractFileName(Slot(static_cast<int32_t>(i))), 0);
  }
  ButtonsText = kPlaylistKeys;
  MenuActive = 1;
}

int32_t PlaylistOnKey(int32_t key) {
  switch (key) {
    case kKeySoftLeft:
      DeleteEntry(Selected);
      break;
    case kKeySoftRight:
    case kKeySelect:
      PlayEntry(Selected);
      break;
    case kKeyExit:
      ShowMainMenu();
      break;
    default:
      break;
  }
  return 0;
}
