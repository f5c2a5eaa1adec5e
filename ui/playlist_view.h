// The playlist view: list, delete and play entries.
#pragma once

#include <cstdint>

void ShowPlaylist();
int32_t PlaylistOnKey(int32_t key);
