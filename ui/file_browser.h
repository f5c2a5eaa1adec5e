// The file browser: drives and folders, adding MP3 files to the playlist.
#pragma once

#include <cstdint>

void ShowFilesMenu();
void EnumFolder(const char* name);
int32_t IsFile(const char* name);
int32_t IsMP3(const char* name);
int32_t FilesMenuOnKey(int32_t key);
