// The host side of the display: the framebuffer the services draw into.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace host::fw {

// The screen, W x H pixels of 0xRRGGBB, row by row from the top.
struct Framebuffer {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

const Framebuffer& framebuffer();

// Saves the screen as a PNG at its true size; false (with errno) on failure.
bool save_png(const std::filesystem::path& path);

}  // namespace host::fw
