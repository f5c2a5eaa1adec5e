// The image module's entry point (module.h).
#include <type_traits>

#include "host/emu/elf.h"
#include "host/emu/machine.h"
#include "host/emu/module.h"
#include "host/firmware/program.h"

namespace {

// The machine installed as the firmware's program for as long as this
// lives.
class Installed : public host::emu::LoadedImage {
 public:
  explicit Installed(const std::filesystem::path& path) : machine_(path) {
    host::fw::set_program(&machine_);
    try {
      machine_.start();
    } catch (...) {
      host::fw::set_program(nullptr);
      throw;
    }
  }
  ~Installed() override { host::fw::set_program(nullptr); }
  std::string counts_json() const override { return host::emu::counts_json(machine_.counts()); }

 private:
  host::emu::Machine machine_;
};

}  // namespace

extern "C" host::emu::LoadedImage* plinkor_image_install(const std::filesystem::path& path,
                                                         std::string* error) {
  try {
    return new Installed(path);
  } catch (const host::emu::ImageError& why) {
    *error = why.what();
    return nullptr;
  }
}

// The pointer type the program calls it through.
static_assert(std::is_same_v<decltype(&plinkor_image_install), host::emu::ImageInstallFunction>);
