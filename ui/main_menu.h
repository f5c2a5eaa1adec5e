// The main menu with the player's switches, and the About view.
#pragma once

#include <cstdint>

void ShowMainMenu();
int32_t MainMenuOnKey(int32_t key);
void ShowAbout();
int32_t AboutOnKey(int32_t key);
