// The settings file "0:\Zbin\Plinkor.dat": the playlist and four switches.
#pragma once

// Reads the file over the defaults; a missing file leaves them.
void LoadParams();
// Writes the file afresh from the current state.
void SaveParams();
