// The image module's entry point (module.h).
#include <optional>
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
  Installed(const host::emu::ImageSettings& settings,
            const std::optional<host::emu::CycleConfig>& cycles, uint64_t budget)
      : machine_(settings, cycles, budget) {
    // The machine is already built here, so an image that fails to load throws before the firmware
    // holds any pointer to it.
    host::fw::set_program(&machine_);
    try {
      machine_.start();
    } catch (...) {
      // ~Installed does not run for a constructor that throws, so the pointer is withdrawn here,
      // before machine_ is destroyed.
      host::fw::set_program(nullptr);
      throw;
    }
  }
  // The body runs before machine_ is destroyed, so the firmware drops its pointer while the
  // machine still exists.
  ~Installed() override { host::fw::set_program(nullptr); }
  std::string counts_json() const override { return host::emu::counts_json(machine_.counts()); }
  std::string coverage_text() const override { return machine_.coverage_text(); }
  std::string profile_text() const override { return machine_.profile_text(); }

 private:
  host::emu::Machine machine_;
};

}  // namespace

// The program's defaults are the model's.
static_assert(host::emu::ImageCounting{}.icache_kib == host::emu::CycleConfig{}.icache_kib &&
              host::emu::ImageCounting{}.dcache_kib == host::emu::CycleConfig{}.dcache_kib &&
              host::emu::ImageCounting{}.memory_wait == host::emu::CycleConfig{}.memory_wait);

// Hands the caller a new object to own; deleting it uninstalls the program. An ImageError becomes
// nullptr with its line in `*error`, which must point to a string; other exceptions pass through.
// On success `*error` is left untouched.
extern "C" host::emu::LoadedImage* plinkor_image_install(const host::emu::ImageSettings& settings,
                                                         const host::emu::ImageCounting& counting,
                                                         std::string* error) {
  try {
    // Stays empty unless cycles are counted; the cache sizes and memory wait in `counting` are
    // then ignored.
    std::optional<host::emu::CycleConfig> cycles;
    if (counting.cycles) {
      cycles =
          host::emu::CycleConfig{counting.icache_kib, counting.dcache_kib, counting.memory_wait};
    }
    return new Installed(settings, cycles, counting.budget);
  } catch (const host::emu::ImageError& why) {
    *error = why.what();
    return nullptr;
  }
}

// The pointer type the program calls it through.
static_assert(std::is_same_v<decltype(&plinkor_image_install), host::emu::ImageInstallFunction>);
