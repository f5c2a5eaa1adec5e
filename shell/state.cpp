// The player's variables, defined from the one list of their values at
// load (shell/state_list.h).
#include "shell/state.h"

#include "shell/state_list.h"

#define DEFINE_AT_LOAD(type, name, value) type name = value;
PLAYER_STATE(DEFINE_AT_LOAD)
#undef DEFINE_AT_LOAD

int32_t ItemTypes[kMaxItems];
