// The emulated handset that runs a linked image (--image) lives in a module
// of its own (plinkor-image.so, built from host/emu), the only part of
// plinkor that links the CPU emulator: a run of the built-in player never
// maps it. Like the window module, it takes everything else from the
// program that loads it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace host::app {

// An image installed as the program the firmware runs, for as long as this
// lives.
class LoadedImage {
 public:
  virtual ~LoadedImage() = default;
  // The instructions the image has executed, per kind of call, as JSON.
  virtual std::string counts_json() const = 0;
};

// The module's one entry point, by its C name kImageInstallSymbol: loads
// the image at `path` and installs it, or returns null with the reason in
// *error.
using ImageInstallFunction = LoadedImage* (*)(const std::filesystem::path& path,
                                              std::string* error);
inline constexpr const char* kImageInstallSymbol = "plinkor_image_install";

// Loads the module (beside the program, or where it is installed) and the
// image through it. Throws UsageError for an image that cannot run, and
// std::runtime_error, naming the file, when the module cannot be loaded.
std::unique_ptr<LoadedImage> install_image(const std::filesystem::path& path);

}  // namespace host::app
