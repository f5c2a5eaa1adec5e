// Folder search over one folder with a pattern such as "0:\Music\*.*".
#pragma once

#include <cstdint>

// The record a search fills, 372 bytes; the caller zero-fills it first.
struct FolderEntry {
  uint8_t reserved[169];
  char name[203];  // the entry's zero-terminated name
};
static_assert(sizeof(FolderEntry) == 372);

extern "C" {

// 1 when an entry was found (its name is in the record).
int32_t fw_find_first(FolderEntry* entry, const char* pattern, int32_t* err);
// 1 when a further entry was found.
int32_t fw_find_next(FolderEntry* entry, int32_t* err);
// Ends the search; always called, also when nothing was found.
void fw_find_close(FolderEntry* entry, int32_t* err);

}  // extern "C"
