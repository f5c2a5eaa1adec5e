// Track selection: what plays next at a track's end and on the skip keys.
#pragma once

#include <cstdint>

// The generator: 0 .. bound - 1 (0 for a bound of 0), one step per call.
int32_t randint(int32_t bound);
// A playlist index other than currentfile (the only one for one entry).
int16_t RandomPick();
// Makes slot currentfile the track: filename, display name, then newfile.
void SwitchToCurrent();
// At a track's end: repeat, stop, or move on in the playlist.
void EndOfTrack();
// The left and right keys of the player view.
void PrevTrack();
void NextTrack();
