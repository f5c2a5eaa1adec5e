// A fresh start of the whole host firmware.
#include "host/firmware/firmware.h"

namespace host::fw {

// The kernel goes first: it joins the run-later worker, so nothing of the
// last run still touches memory or files while they are reset. The clock is
// set last, since the resets may stamp trace lines.
void boot(const Config& config) {
  reset_kernel(config);
  reset_memory(config);
  reset_files(config);
  reset_folders(config);
  reset_display(config);
  reset_sound(config);
  set_now_us(0);
}

}  // namespace host::fw
