// Loading the image module (image_module.h) for a run with --image.
#include "host/app/image_module.h"

#include "host/app/module_path.h"
#include "host/app/options.h"

namespace host::app {
namespace {

constexpr const char* kModuleName = "plinkor-image.so";

}  // namespace

std::unique_ptr<emu::LoadedImage> install_image(const emu::ImageSettings& settings,
                                                const emu::ImageCounting& counting) {
  // The run-later worker may still run the image's code until the kernel
  // joins it, so the module stays loaded.
  auto* install = reinterpret_cast<emu::ImageInstallFunction>(
      load_module_entry(kModuleName, "the image module", emu::kImageInstallSymbol));
  std::string error;
  std::unique_ptr<emu::LoadedImage> image(install(settings, counting, &error));
  if (!image) throw UsageError(error);
  return image;
}

}  // namespace host::app
