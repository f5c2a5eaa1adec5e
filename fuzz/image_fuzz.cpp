// The emulator's loader and processor on any image file: the input is
// written to a file and loaded as --image loads it (read, checked, placed
// in guest memory with a page that cannot be touched on either side of each
// stretch). An image the loader refuses must be refused with an ImageError,
// the one-line usage error; anything else it throws, and any crash, overrun
// or hang of the loader, is a failure. An image that loads is started as
// the loader starts it and handed a few keys and a second of emulated time,
// then closed as at power-off, under a small instruction budget per call,
// so that its mutated instructions run too. A fault of the image (a bad
// access, a call that runs past its budget, a block still held at the end)
// is the answer the emulator is to give, not a failure. An image that calls
// the firmware on and on is stopped after some seconds as a signal stops a
// run (the emulator then lets it run its stop's grace of instructions).
//
// Input: an ELF file, any bytes. Seeds: the handset image and a few
// crafted headers (fuzz/make-seeds).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

#include "firmware/keys.h"
#include "fuzz/support/run.h"
#include "host/emu/elf.h"
#include "host/emu/machine.h"
#include "host/emu/module.h"
#include "host/firmware/fault.h"
#include "host/firmware/firmware.h"
#include "host/firmware/kernel.h"
#include "host/firmware/program.h"

namespace {

namespace emu = host::emu;
namespace fw = host::fw;
namespace fuzz = plinkor::fuzz;

// Instructions a call into the image may run without returning or calling
// the firmware: the handset image's start and a tick need far fewer, and a
// mutated loop ends soon.
constexpr uint64_t kBudget = 2'000'000;
// The wall time an image's whole run may take: the handset image's takes
// well under a second.
constexpr std::chrono::seconds kPatience{2};

struct Run {
  fuzz::Drives drives;
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("plinkor-image-fuzz-" + std::to_string(::getpid()) + ".elf");
  ~Run() {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
};

Run& run() {
  static Run* r = new Run;  // for the process's life
  return *r;
}

// The keys an image is handed once it runs: down, select, then back out.
constexpr int32_t kKeys[] = {kKeyDown, kKeySelect, kKeyUp, kKeySoftRight};

}  // namespace

// The emulated processor's library keeps a few translation blocks of a
// closed engine to the process's end: its leak, not the emulator's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libunicorn.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Run& r = run();
  fuzz::write_file(r.file, std::span(data, size));
  emu::ImageSettings settings;
  settings.path = r.file;
  std::optional<emu::Machine> machine;
  try {
    machine.emplace(settings, std::nullopt, kBudget);
  } catch (const emu::ImageError&) {
    return 0;  // refused as a usage error: the loader's answer
  }
  fw::set_program(&*machine);
  fuzz::boot(r.drives);
  {
    // No budget catches an image that calls the firmware on and on: after
    // some seconds its run is stopped as a signal stops a run.
    std::jthread watchdog([](std::stop_token token) {
      std::mutex mutex;
      std::unique_lock lock(mutex);
      std::condition_variable_any wake;
      wake.wait_for(lock, token, kPatience, [] { return false; });
      if (!token.stop_requested()) {
        fw::request_stop(fw::Stop(fw::StopCause::signal, "the image ran too long"));
      }
    });
    try {
      machine->start();
      fuzz::start(nullptr);
      for (int32_t key : kKeys) fuzz::press(key, kKeyPress);
      fuzz::advance(1000);
      fuzz::finish();
    } catch (const fw::Fault&) {
    } catch (const fw::Stop&) {
    }
  }
  // The run-later worker ends with its queue before the machine goes, so
  // that no routine of this image comes round after it.
  fw::reset_kernel({});
  fw::set_program(nullptr);
  return 0;
}
