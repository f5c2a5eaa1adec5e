// The image module's interface: the emulated handset that runs a linked
// image (--image) is built from this folder into a module of its own,
// plinkor-image.so, the only part of plinkor that links the CPU emulator,
// so that a run of the built-in player never maps it. Like the window
// module, it takes everything else (the firmware) from the program that
// loads it (host/app/image_module.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace host::emu {

// An image installed as the program the firmware runs, for as long as this
// lives.
class LoadedImage {
 public:
  virtual ~LoadedImage() = default;
  // The instructions the image has executed, per kind of call, as JSON
  // (with their cycles, when counted).
  virtual std::string counts_json() const = 0;
  // Per function, its instructions that ran and those it has (with
  // ImageSettings::coverage).
  virtual std::string coverage_text() const = 0;
  // Per function, the instructions it ran and their cycles (with
  // ImageSettings::profile).
  virtual std::string profile_text() const = 0;
};

// Which image to run, and how to place it (the --image options).
struct ImageSettings {
  std::filesystem::path path;
  std::optional<uint32_t> base;     // the load address; the emulator's choice if none
  std::optional<uint8_t> bss_fill;  // what the loader leaves in the bss; cleared if none
  bool coverage = false;            // keep which of its instructions ran
  bool profile = false;             // keep each instruction's runs and cycles (needs the cycles)
  bool check_alignment = false;     // fault at an access off its boundary
};

// How many instructions a call into the image may run without returning or
// calling the firmware before it counts as hung: a fault naming where it
// is. Some ten seconds of the handset's processor; a tick takes about
// 1.4 million.
inline constexpr uint64_t kDefaultBudget = 1'000'000'000;

// What the emulated handset counts besides instructions, and the count of
// them a call may run (--image-budget).
struct ImageCounting {
  // Whether every instruction goes through the cycle model, which slows
  // the emulator down: only when the counts are asked for.
  bool cycles = false;
  // The processor the cycles are of: cache sizes in KiB (0: none), and
  // cycles a memory read waits for its first word (cycle_model.h).
  uint32_t icache_kib = 16;
  uint32_t dcache_kib = 16;
  uint32_t memory_wait = 10;
  uint64_t budget = kDefaultBudget;
};

// The module's one entry point, by its C name kImageInstallSymbol: loads
// the image and installs it, or returns null with the reason in *error.
using ImageInstallFunction = LoadedImage* (*)(const ImageSettings& settings,
                                              const ImageCounting& counting, std::string* error);
inline constexpr const char* kImageInstallSymbol = "plinkor_image_install";

}  // namespace host::emu
