// Loading the image module (host/emu/module.h), the emulated handset that
// runs a linked image, for a run with --image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "host/emu/module.h"

namespace host::app {

// Loads the module (beside the program, or where it is installed) and the
// image through it. Throws UsageError for an image that cannot run, and
// std::runtime_error, naming the file, when the module cannot be loaded.
std::unique_ptr<emu::LoadedImage> install_image(const emu::ImageSettings& settings,
                                                const emu::ImageCounting& counting);

}  // namespace host::app
