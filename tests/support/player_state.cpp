#include "tests/support/player_state.h"

#include "shell/state.h"

namespace plinkor::test {

void ResetPlayerState() {
  ResetState();
}

}  // namespace plinkor::test
