// Key dispatch: every key event goes to the part that owns the screen.
#pragma once

#include <cstdint>

#include "firmware/tasks.h"

// The screen's key method: 1 closes the screen.
int32_t OnKey(ScreenRecord* screen, const KeyMessage* message);
// The player view's keys: 1 for the exit key.
int32_t ControlKeys(int32_t key);
