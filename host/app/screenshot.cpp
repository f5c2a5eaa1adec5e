#include "host/app/screenshot.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "host/app/options.h"
#include "host/firmware/display.h"

namespace host::app {

void save_screenshot(const std::filesystem::path& file) {
  if (!host::fw::save_png(file)) {
    throw UsageError("cannot write the screenshot " + file.string() + ": " + std::strerror(errno));
  }
}

std::filesystem::path next_screenshot(const std::filesystem::path& folder) {
  std::error_code error;
  for (int n = 1;; ++n) {
    auto file = folder / ("plinkor-" + std::to_string(n) + ".png");
    if (!std::filesystem::exists(file, error)) return file;
  }
}

}  // namespace host::app
