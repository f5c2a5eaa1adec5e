// The screen's paint routine and the track's display name.
#pragma once

#include "firmware/tasks.h"

// Paints the menu, the rip progress, the rip dialog or the player view.
void OnRedraw(ScreenRecord* screen);
// Sets showfilename from filename.
void UpdateShowName();
// The position just after the last backslash of `path` (its start if none).
const char* ExtractFileName(const char* path);
