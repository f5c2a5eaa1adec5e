// The image module's entry point (host/app/image_module.h).
#include <type_traits>

#include "host/app/image_module.h"
#include "host/emu/elf.h"
#include "host/emu/machine.h"

namespace {

class Installed : public host::app::LoadedImage {
 public:
  explicit Installed(const std::filesystem::path& path) : image_(path) {}
  std::string counts_json() const override { return host::emu::counts_json(image_.counts()); }

 private:
  host::emu::InstalledImage image_;
};

}  // namespace

extern "C" host::app::LoadedImage* plinkor_image_install(const std::filesystem::path& path,
                                                         std::string* error) {
  try {
    return new Installed(path);
  } catch (const host::emu::ImageError& why) {
    *error = why.what();
    return nullptr;
  }
}

// The pointer type the program calls it through.
static_assert(std::is_same_v<decltype(&plinkor_image_install), host::app::ImageInstallFunction>);
