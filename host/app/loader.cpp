/*
 * Starts the player through the firmware's load, an absent track becoming a null pointer.
 */
#include "host/app/loader.h"

#include "host/firmware/kernel.h"

namespace host::app {

int load_player(const std::optional<std::string>& track) {
  return host::fw::load(ElfMain, kProgramPath, track ? track->c_str() : nullptr);
}

}  // namespace host::app
