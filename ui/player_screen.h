// The screen's paint routine.
#pragma once

#include "firmware/tasks.h"

// Paints the menu, the rip progress, the rip dialog or the player view.
void OnRedraw(ScreenRecord* screen);
