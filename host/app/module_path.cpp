/*
 * Finds and loads the files that go with the program, starting from the folder of the running
 * executable, not the working directory. Each lookup tries the build tree's layout and otherwise
 * uses a directory set at compile time. Modules that fail to load throw runtime_error, a missing
 * image UsageError.
 */
#include "host/app/module_path.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "host/app/options.h"

namespace host::app {

std::filesystem::path module_path(std::string_view name, std::string_view what) {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw std::runtime_error("cannot find " + std::string(what) + ": " + error.message());
  }
  const auto folder = program.parent_path();
  // A failed check counts as absent here and falls through to the module directory, whose path is
  // returned without a check.
  if (std::filesystem::exists(folder / name, error)) return folder / name;
  return (folder / PLINKOR_MODULE_DIR / name).lexically_normal();
}

std::filesystem::path bundled_image() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw UsageError("cannot find the handset image: " + error.message());
  const auto folder = program.parent_path();
  // The window's module beside the program marks the build tree.
  const bool built = std::filesystem::exists(folder / "plinkor-window.so", error);
  const auto image = built ? (folder / ".." / ".." / "arm" / "Plinkor.elf").lexically_normal()
                           : (folder / PLINKOR_DATA_DIR / "Plinkor.elf").lexically_normal();
  // Also false for a folder or when the check itself fails, so each of these ends in the same
  // usage error.
  if (!std::filesystem::is_regular_file(image, error)) {
    throw UsageError("no handset image at " + image.string() +
                     (built ? ": make arm-check links it" : ": give one, --image FILE.elf"));
  }
  return image;
}

void* load_module_entry(std::string_view name, std::string_view what, const char* symbol) {
  const auto file = module_path(name, what);
  // RTLD_NOW makes an unresolved symbol fail here, not at a later call into the module.
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error("cannot load " + std::string(what) + ": " +
                             (why != nullptr ? why : file.string()));
  }
  void* entry = dlsym(module, symbol);
  if (entry == nullptr) {
    throw std::runtime_error(std::string(what) + " " + file.string() + " has no entry point");
  }
  // The handle is not closed, so the entry stays valid after the return.
  return entry;
}

}  // namespace host::app
