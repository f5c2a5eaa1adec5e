/*
 * Writes the handset's screen as a PNG, turning a failure into an exception, and picks unused
 * numbered names for such files.
 */
#include "host/app/screenshot.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "host/app/options.h"
#include "host/firmware/display.h"
#include "host/firmware/fault.h"
#include "host/firmware/output_file.h"

namespace host::app {

void save_screenshot(const std::filesystem::path& file) {
  bool saved = false;
  try {
    saved = host::fw::save_png(file);
  } catch (const host::fw::OutputRefused& refused) {
    // A refused name counts as a usage error, status 2, unlike a failed write.
    throw UsageError(refused.what());
  }
  if (!saved) {
    // run_end maps this cause to output_lost, exit status 3.
    throw host::fw::Stop(
        host::fw::StopCause::output,
        "cannot write the screenshot " + file.string() + ": " + std::strerror(errno));
  }
}

std::filesystem::path next_screenshot(const std::filesystem::path& folder) {
  std::error_code error;
  // Gaps are filled: with 1 and 3 taken, it returns plinkor-2.png.
  for (int n = 1;; ++n) {
    auto file = folder / ("plinkor-" + std::to_string(n) + ".png");
    // A name that is taken, even by a link to nowhere, is passed over.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return file;
  }
}

}  // namespace host::app
