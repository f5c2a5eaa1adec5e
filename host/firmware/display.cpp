// Display services. Placeholder until the framebuffer lands: calls are traced only.
#include "firmware/display.h"

#include "host/firmware/display.h"
#include "host/firmware/firmware.h"
#include "host/firmware/trace.h"

namespace host::fw {
namespace {
Framebuffer screen;
}

void reset_display(const Config& config) {
  screen.width = config.screen_w;
  screen.height = config.screen_h;
  screen.pixels.assign(static_cast<size_t>(screen.width * screen.height), 0xFFFFFF);
}

const Framebuffer& framebuffer() { return screen; }

bool save_png(const std::filesystem::path&) { return false; }

}  // namespace host::fw

using host::fw::Ptr;
using host::fw::trace;

extern "C" uint32_t fw_colour(int32_t index) {
  trace(0x12E, "colour", {int64_t{index}}, index);
  return static_cast<uint32_t>(index);
}

extern "C" int32_t fw_screen_w() {
  trace(0x8188, "screen_w", {}, host::fw::framebuffer().width);
  return host::fw::framebuffer().width;
}

extern "C" int32_t fw_screen_h() {
  trace(0x8189, "screen_h", {}, host::fw::framebuffer().height);
  return host::fw::framebuffer().height;
}

extern "C" void fw_draw_box(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t r1, int32_t r2,
                            int32_t flags, uint32_t outline, uint32_t fill) {
  trace(0x150, "draw_box",
        {int64_t{x1}, int64_t{y1}, int64_t{x2}, int64_t{y2}, int64_t{r1}, int64_t{r2},
         int64_t{flags}, int64_t{outline}, int64_t{fill}});
}

extern "C" void fw_draw_text(const WideString* ws, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                             int32_t font, int32_t attribute, uint32_t colour, uint32_t background) {
  trace(0x14C, "draw_text",
        {host::fw::Wide{ws}, int64_t{x1}, int64_t{y1}, int64_t{x2}, int64_t{y2}, int64_t{font},
         int64_t{attribute}, int64_t{colour}, int64_t{background}});
}
