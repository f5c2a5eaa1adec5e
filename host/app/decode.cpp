// Placeholder until the track source lands.
#include "host/app/decode.h"

#include <cstdio>

namespace host::app {

int decode_track(const std::filesystem::path&, const std::filesystem::path&) {
  std::fputs("plinkor: --decode is not available yet\n", stderr);
  return 2;
}

}  // namespace host::app
