// Display services: the screen's size, boxes, text and repaint requests.
#pragma once

#include <cstdint>

#include "firmware/text.h"

// Palette indexes the player draws with.
constexpr int32_t kBlack = 0;
constexpr int32_t kRed = 2;
constexpr int32_t kBlue = 4;
constexpr int32_t kWhite = 20;        // 0x14
constexpr int32_t kTransparent = 23;  // 0x17, as a text background only

// Fonts and text attributes of fw_draw_text.
constexpr int32_t kFontSmall = 1;
constexpr int32_t kFontMedium = 3;
constexpr int32_t kAlignLeft = 1;
constexpr int32_t kAlignCentre = 2;

extern "C" {

// The colour value of a palette index, for fw_draw_box and fw_draw_text.
uint32_t fw_colour(int32_t index);
// The screen's size in pixels.
int32_t fw_screen_w();
int32_t fw_screen_h();
// A filled box from (x1, y1) to (x2, y2), both corners included, with
// a one-pixel outline.
void fw_draw_box(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t r1, int32_t r2,
                 int32_t flags, uint32_t outline, uint32_t fill);
// Text clipped to the rectangle.
void fw_draw_text(const WideString* ws, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                  int32_t font, int32_t attribute, uint32_t colour, uint32_t background);
// Asks the firmware to call the screen's paint method.
void fw_repaint();

}  // extern "C"
