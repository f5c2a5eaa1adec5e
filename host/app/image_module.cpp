// Loading the image module (image_module.h) for a run with --image.
#include "host/app/image_module.h"

#include <dlfcn.h>

#include <stdexcept>

#include "host/app/module_path.h"
#include "host/app/options.h"

namespace host::app {
namespace {

constexpr const char* kModuleName = "plinkor-image.so";

}  // namespace

std::unique_ptr<LoadedImage> install_image(const std::filesystem::path& path) {
  const auto module_file = module_path(kModuleName, "the image module");
  // Kept loaded to the end of the process: the run-later worker may still
  // run the image's code until the kernel joins it.
  void* module = dlopen(module_file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error(std::string("cannot load the image module: ") +
                             (why != nullptr ? why : module_file.string()));
  }
  auto* install = reinterpret_cast<ImageInstallFunction>(dlsym(module, kImageInstallSymbol));
  if (install == nullptr) {
    throw std::runtime_error("the image module " + module_file.string() + " has no entry point");
  }
  std::string error;
  std::unique_ptr<LoadedImage> image(install(path, &error));
  if (!image) throw UsageError(error);
  return image;
}

}  // namespace host::app
