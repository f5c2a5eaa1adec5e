// The current track's display name, derived from its path: state that the
// player screen shows, kept beside the rest of the player's.
#pragma once

// Sets showfilename from filename: its last component, cut to fit without
// splitting a UTF-8 character.
void UpdateShowName();
// The position just after the last backslash of `path` (its start if none).
const char* ExtractFileName(const char* path);
