#include "host/app/module_path.h"

#include <stdexcept>
#include <string>
#include <system_error>

namespace host::app {

std::filesystem::path module_path(std::string_view name, std::string_view what) {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw std::runtime_error("cannot find " + std::string(what) + ": " + error.message());
  }
  const auto folder = program.parent_path();
  if (std::filesystem::exists(folder / name, error)) return folder / name;
  return (folder / PLINKOR_MODULE_DIR / name).lexically_normal();
}

}  // namespace host::app
