// The host side of the display: the framebuffer the services draw into, the
// palette behind the colour service, screenshots and a record of draw calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host::fw {

// The screen, W x H pixels of 0xRRGGBB, row by row from the top.
struct Framebuffer {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
  bool operator==(const Framebuffer&) const = default;
};

// Colour values (what fw_colour returns and the draw services take) are
// 0xRRGGBB; this bit marks the transparent one, which leaves what lies
// under it unchanged.
constexpr uint32_t kTransparentBit = 0x01000000;

// The palette: 0 black, 2 red, 4 blue, 20 white, 23 transparent; the others
// are tabled in display.cpp. An index outside it gives black.
constexpr int kPaletteSize = 24;
uint32_t palette_colour(int32_t index);
// The palette index of a colour value; -1 for a value the palette lacks.
int palette_index(uint32_t colour);

const Framebuffer& framebuffer();
// A copy of the screen taken between two draw calls, for readers on other
// threads (the window).
Framebuffer snapshot();

// Saves the screen as a PNG at its true size; false (with errno) on failure.
// A name no output may take (see output_file.h) throws OutputRefused.
bool save_png(const std::filesystem::path& path);
// Reads a PNG written by save_png (or any 8-bit PNG) as a framebuffer.
std::optional<Framebuffer> load_png(const std::filesystem::path& path);

// A draw call as the services received it, colours given as palette
// indexes (-1 for a value outside the palette) and texts as UTF-8.
struct DrawCall {
  enum class Kind { box, text };
  Kind kind = Kind::box;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int font = 0, attribute = 0;  // text only
  int colour = -1;              // box: outline; text: the text's colour
  int fill = -1;                // box: fill; text: background
  std::string text;
  bool operator==(const DrawCall&) const = default;
};

// Starts (true) or stops keeping the record; either way it is emptied.
// reset_display stops it.
void record_draw_calls(bool on);
std::vector<DrawCall> draw_calls();

}  // namespace host::fw
