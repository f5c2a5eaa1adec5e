// Tests start the player as a fresh load would find it.
#pragma once

namespace plinkor::test {

// Sets every player variable to its value at load.
void ResetPlayerState();

}  // namespace plinkor::test
