/*
 * Expands the PLAYER_STATE list into one assignment per variable, then zeroes the ItemTypes array
 * in a loop.
 */
#include "tests/support/player_state.h"

#include "shell/state.h"
#include "shell/state_list.h"

namespace plinkor::test {

void ResetPlayerState() {
#define RESET_TO_LOAD(type, name, value) name = value;
  PLAYER_STATE(RESET_TO_LOAD)
#undef RESET_TO_LOAD
  for (int32_t& type : ItemTypes) type = 0;
}

}  // namespace plinkor::test
