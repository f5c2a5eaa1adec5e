// The rip dialog's keys: the length of a rip, and its start.
#pragma once

#include <cstdint>

// The rip dialog's keys (the key dispatch calls it while RipLen is not 0 and
// no rip runs). Always 0.
int32_t RipKeys(int32_t key);
