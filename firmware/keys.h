// Key codes and key event kinds.
#pragma once

#include <cstdint>

constexpr int32_t kKeySoftLeft = 1;
constexpr int32_t kKeySoftRight = 4;
constexpr int32_t kKeyExit = 12;
constexpr int32_t kKeySelect = 26;
constexpr int32_t kKeyUp = 59;
constexpr int32_t kKeyDown = 60;
constexpr int32_t kKeyLeft = 61;
constexpr int32_t kKeyRight = 62;

// Event kinds of a key press and of its auto-repeat; the player treats both alike.
constexpr int16_t kKeyPress = 0x193;
constexpr int16_t kKeyRepeat = 0x195;
