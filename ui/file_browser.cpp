// The file browser: the drive list, then one folder listing at a time, each
// beginning with "..". A name with a '.' is taken for a file, any other for a
// folder; choosing a file whose name ends in mp3 appends its full path to
// the playlist and leaves the listing as it is. curpath holds the folder
// listed, ending in a backslash, and is all zero while the drives are shown.
#include "ui/file_browser.h"

#include <cstdint>

#include "firmware/files.h"
#include "firmware/folders.h"
#include "firmware/keys.h"
#include "firmware/memory.h"
#include "firmware/text.h"
#include "shell/bytes.h"
#include "shell/state.h"
#include "ui/main_menu.h"
#include "ui/menu.h"

namespace {

constexpr char kDriveKeys[] = "0:\\           Open";
constexpr char kFolderKeys[] = "Back         Open";
constexpr char kAddKeys[] = "Back           Add";
constexpr char kBackKeys[] = "Back";

// The longest path a 256-byte buffer holds with its terminating zero.
constexpr uint32_t kMaxPathChars = kPathSize - 1;
// The path buffer also takes the search pattern, the folder's path followed
// by "*.*", so it has room for three characters past the longest path.
constexpr uint32_t kPatternSize = kPathSize + 4;
// A name's first '.' must stand among its first 200 characters.
constexpr uint32_t kDotReach = 200;

const char* ItemText(int32_t index) {
  return MenuItems + static_cast<uint32_t>(index) * kItemSize;
}

// Index of the last backslash in the first `end` characters of `path`, or -1.
int32_t LastBackslash(const char* path, int32_t end) {
  for (int32_t i = end - 1; i >= 0; --i) {
    if (path[i] == '\\') return i;
  }
  return -1;
}

// ".." from a listing: true when curpath now names the parent folder
// (without its final backslash), false when it was a drive root and the
// drive list is due instead.
bool LeaveFolder() {
  int32_t last = LastBackslash(curpath, static_cast<int32_t>(TextLength(curpath)));
  if (last <= 0 || curpath[last - 1] == ':') return false;
  int32_t parent = LastBackslash(curpath, last);
  if (parent < 0) return false;
  curpath[parent] = 0;
  return true;
}

// Lists curpath into the menu, ".." first, then the entries in the order the
// search yields them, until the menu's 128 items are full.
void ListFolder(char* pattern, FolderEntry* entry) {
  fw_format(pattern, "%s%s", curpath, "*.*");
  ClearMenu();
  AddMenuItem("..", 0);
  int32_t found = fw_find_first(entry, pattern, &err);
  while (found == 1 && NumOfItems < kMaxItems) {
    // The record's name field ends within the record whatever the search put
    // there, so the item text never runs past it.
    entry->name[sizeof entry->name - 1] = 0;
    AddMenuItem(entry->name, IsFile(entry->name));
    found = fw_find_next(entry, &err);
  }
  fw_find_close(entry, &err);
}

// The soft-key text for the item under the cursor.
void UpdateLabel() {
  const char* item = ItemText(Selected);
  if (item[0] != 0 && item[1] == ':') {
    ButtonsText = kDriveKeys;
  } else if (ItemTypes[Selected] == 0) {
    ButtonsText = kFolderKeys;
  } else if (IsMP3(item) != 0) {
    ButtonsText = kAddKeys;
  } else {
    ButtonsText = kBackKeys;
  }
}

// Appends curpath and `name` as the playlist's next entry. The playlist
// holds 128 entries and a slot 255 characters: a file chosen when it is full,
// or whose full path would not fit its slot, is not added.
void AddToPlaylist(const char* name) {
  if (numfiles >= kMaxFiles) return;
  if (TextLength(curpath) + TextLength(name) > kMaxPathChars) return;
  fw_format(files + numfiles * kPathSize, "%s%s", curpath, name);
  ++numfiles;
}

}  // namespace

void ShowFilesMenu() {
  ClearMenu();
  fw_zero(curpath, kPathSize);
  MenuOnKeySub = FilesMenuOnKey;
  AddMenuItem("0:", 0);
  AddMenuItem("1:", 0);
  AddMenuItem("2:", 0);
  AddMenuItem("4:", 0);
  ButtonsText = kDriveKeys;
  MenuActive = 1;
}

void EnumFolder(const char* name) {
  char* path = static_cast<char*>(fw_alloc(kPatternSize));
  FolderEntry* entry = static_cast<FolderEntry*>(fw_alloc(sizeof(FolderEntry)));
  fw_zero(entry, sizeof(FolderEntry));
  bool show = true;
  if (name[0] == '.') {
    // Only ".." reaches here: every other name starting with '.' is a file.
    if (LeaveFolder()) {
      name = "";
    } else {
      ShowFilesMenu();
      show = false;
    }
  }
  // A folder whose path would pass 255 characters is not entered: the
  // listing stays as it was.
  if (show && TextLength(curpath) + TextLength(name) + 1 > kMaxPathChars) show = false;
  if (show) {
    fw_format(path, "%s%s%s", curpath, name, "\\");
    fw_copy(curpath, path, kPathSize);
    ListFolder(path, entry);
  }
  fw_free(path);
  fw_free(entry);
  if (show) MenuActive = 1;
}

int32_t IsFile(const char* name) {
  for (uint32_t i = 0; i < kDotReach; ++i) {
    if (name[i] == 0) return 0;
    if (name[i] == '.') return 1;
  }
  return 0;
}

int32_t IsMP3(const char* name) {
  uint32_t n = TextLength(name);
  if (n < 3) return 0;
  bool m = name[n - 3] == 'm' || name[n - 3] == 'M';
  bool p = name[n - 2] == 'p' || name[n - 2] == 'P';
  return m && p && name[n - 1] == '3' ? 1 : 0;
}

int32_t FilesMenuOnKey(int32_t key) {
  switch (key) {
    case kKeySoftLeft:
      EnumFolder(ItemText(0));
      UpdateLabel();
      break;
    case kKeySoftRight:
    case kKeySelect: {
      const char* item = ItemText(Selected);
      if (ItemTypes[Selected] == 0) {
        EnumFolder(item);
        UpdateLabel();
      } else if (IsMP3(item) != 0) {
        AddToPlaylist(item);
      } else {
        UpdateLabel();
      }
      break;
    }
    case kKeyExit:
      ShowMainMenu();
      break;
    default:
      UpdateLabel();
      break;
  }
  return 0;
}
