// Display services: a W x H framebuffer of 0xRRGGBB pixels.
//
// Boxes are inclusive rectangles (corners in either order) with a one-pixel
// outline: the edge pixels take the outline colour, the inside the fill.
// Text is laid out in the rectangle from its top: the first line's font
// cell starts on the rectangle's top row (the misc-fixed cells carry their
// own leading), further lines follow one cell below the other. Attribute 2
// centres each line and wraps a line that would pass the right edge, at its
// last blank where it has one, as long as a further whole line fits below;
// the last line that fits is cut at the edge instead. Every other attribute
// aligns left on one line, cut at the right edge: the soft-key bar and the
// list rows are one line each; in the small face, the part after a run of
// blanks ends at the right edge (padded_right_part). A character the font number's face lacks is
// drawn from Unifont, whose taller cells make such a text's lines 14 rows
// apart. Nothing is drawn outside the rectangle or the screen. An opaque
// background fills the whole rectangle first; the transparent colour (index
// 23) leaves it as it is.
#include "firmware/display.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "host/firmware/display.h"
#include "host/firmware/firmware.h"
#include "host/firmware/font.h"
#include "host/firmware/memory.h"
#include "host/firmware/text.h"
#include "host/firmware/trace.h"

namespace host::fw {
namespace {

// The handset's palette as the player knows it: 0, 2, 4, 20 and 23 are the
// indexes it draws with; the rest fill the table with plain colours.
constexpr std::array<uint32_t, kPaletteSize> kPalette = {
    0x000000,         //  0 black
    0x800000,         //  1 dark red
    0xFF0000,         //  2 red
    0x000080,         //  3 dark blue
    0x0000FF,         //  4 blue
    0x008000,         //  5 dark green
    0x00FF00,         //  6 green
    0x008080,         //  7 teal
    0x00FFFF,         //  8 cyan
    0x808000,         //  9 olive
    0xFFFF00,         // 10 yellow
    0x800080,         // 11 purple
    0xFF00FF,         // 12 magenta
    0xFF8000,         // 13 orange
    0x804000,         // 14 brown
    0xFF80C0,         // 15 pink
    0x404040,         // 16 dark grey
    0x808080,         // 17 grey
    0xC0C0C0,         // 18 silver
    0xE0E0E0,         // 19 light grey
    0xFFFFFF,         // 20 white
    0x80C0FF,         // 21 light blue
    0x80FF80,         // 22 light green
    kTransparentBit,  // 23 transparent
};

struct Rect {
  int x1, y1, x2, y2;  // inclusive
  bool empty() const { return x1 > x2 || y1 > y2; }
};

std::mutex screen_mutex;
Framebuffer screen;
bool recording = false;
bool drawn = true;  // Config::draw_screen of the last boot
std::vector<DrawCall> record;

// Coordinates far off the screen are brought within this distance of it, so
// that no width or offset computed from them can overflow.
constexpr int32_t kFar = 1 << 20;

Rect normalised(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const auto near = [](int32_t v) { return std::clamp(v, -kFar, kFar); };
  x1 = near(x1);
  y1 = near(y1);
  x2 = near(x2);
  y2 = near(y2);
  return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

Rect clipped(Rect r, Rect to) {
  return {std::max(r.x1, to.x1), std::max(r.y1, to.y1), std::min(r.x2, to.x2),
          std::min(r.y2, to.y2)};
}

Rect screen_rect() {
  return {0, 0, screen.width - 1, screen.height - 1};
}

void fill(Rect r, uint32_t colour) {
  if ((colour & kTransparentBit) || !drawn) return;
  r = clipped(r, screen_rect());
  if (r.empty()) return;
  for (int y = r.y1; y <= r.y2; ++y) {
    auto row = screen.pixels.begin() + static_cast<std::ptrdiff_t>(y) * screen.width;
    std::fill(row + r.x1, row + r.x2 + 1, colour);
  }
}

void box(Rect r, uint32_t outline, uint32_t inside) {
  fill({r.x1, r.y1, r.x2, r.y1}, outline);
  fill({r.x1, r.y2, r.x2, r.y2}, outline);
  fill({r.x1, r.y1 + 1, r.x1, r.y2 - 1}, outline);
  fill({r.x2, r.y1 + 1, r.x2, r.y2 - 1}, outline);
  fill({r.x1 + 1, r.y1 + 1, r.x2 - 1, r.y2 - 1}, inside);
}

// The characters of a wide string, surrogate pairs joined; a lone
// surrogate shows as the replacement character.
std::u32string characters(const WideString* ws) {
  std::u32string out;
  if (!ws) return out;
  check_span(ws, wide_header_size(), "draw_text");
  const WideHeader header = wide_header(ws);
  const uint16_t* body = header.body;
  if (!body) return out;
  const uint32_t length = std::min<uint32_t>(body[0], header.capacity);
  check_span(body, (length + 1) * sizeof(uint16_t), "draw_text");
  for (uint32_t i = 1; i <= length; ++i) {
    const char32_t unit = body[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i < length && body[i + 1] >= 0xDC00 &&
        body[i + 1] < 0xE000) {
      out += 0x10000 + ((unit - 0xD800) << 10) + (body[i + 1] - 0xDC00u);
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      out += U'\uFFFD';
    } else {
      out += unit;
    }
  }
  return out;
}

// A character as it is drawn: its glyph, and how far its face's baseline
// lies below the top of the line.
struct Placed {
  char32_t code;
  const Glyph* glyph;
  int baseline;
};

// A line holding Unifont's glyphs is 14 rows high, two less than its cells,
// so that it fits a list row: the cell's top and bottom rows, blank in most
// of its glyphs and a stroke's end in the densest ideographs, overlap the
// neighbouring lines or are cut at the rectangle's edge.
constexpr int kFallbackMargin = 1;

// The text's characters with their glyphs, and the distance of its lines:
// the face's own cell, or the fallback's less its margins when the text
// needs it and that is taller. Each cell is centred in the line.
std::vector<Placed> place(const Font& face, const std::u32string& text, int& line_height) {
  const Font* fallback = nullptr;
  for (char32_t c : text) {
    if (!face.has(c) && fallback_font().has(c)) {
      fallback = &fallback_font();
      break;
    }
  }
  line_height = std::max(1, face.line_height());
  if (fallback) {
    line_height = std::max(line_height, fallback->line_height() - 2 * kFallbackMargin);
  }
  std::vector<Placed> placed;
  placed.reserve(text.size());
  for (char32_t c : text) {
    const Font& from = fallback && !face.has(c) && fallback->has(c) ? *fallback : face;
    placed.push_back({c, &from.glyph(c), (line_height - from.line_height()) / 2 + from.ascent()});
  }
  return placed;
}

struct Line {
  size_t begin, end;
};

int advance_of(std::span<const Placed> run) {
  int width = 0;
  for (const Placed& p : run) width += p.glyph->advance;
  return width;
}

// Breaks `text` into at most `max_lines` lines of at most `width` pixels;
// the last one takes the rest of its paragraph.
std::vector<Line> lay_out(std::span<const Placed> text, int width, size_t max_lines) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size() && lines.size() < max_lines) {
    size_t i = start;
    size_t blank = std::u32string::npos;
    int used = 0;
    const bool last = lines.size() + 1 == max_lines;
    while (i < text.size() && text[i].code != U'\n') {
      const int adv = text[i].glyph->advance;
      if (!last && used + adv > width && i > start) break;
      if (text[i].code == U' ') blank = i;
      used += adv;
      ++i;
    }
    if (i == text.size() || text[i].code == U'\n') {
      lines.push_back({start, i});
      start = i + 1;
    } else if (text[i].code == U' ') {
      lines.push_back({start, i});
      start = i + 1;
    } else if (blank != std::u32string::npos && blank > start) {
      lines.push_back({start, blank});
      start = blank + 1;
    } else {
      lines.push_back({start, i});
      start = i;
    }
  }
  return lines;
}

void blit(const Glyph& glyph, int left, int top, Rect clip, uint32_t colour) {
  const int first_row = std::max(0, clip.y1 - top);
  const int last_row = std::min(glyph.rows - 1, clip.y2 - top);
  const int first_col = std::max(0, clip.x1 - left);
  const int last_col = std::min(glyph.width - 1, clip.x2 - left);
  for (int row = first_row; row <= last_row; ++row) {
    const uint8_t* ink = glyph.ink.data() + static_cast<size_t>(row * glyph.width);
    uint32_t* line = screen.pixels.data() + static_cast<size_t>((top + row) * screen.width);
    for (int col = first_col; col <= last_col; ++col) {
      if (ink[col]) line[left + col] = colour;
    }
  }
}

// Where the part of a padded text that stands right of its padding starts:
// after the last run of two blanks or more that a character follows. The
// handset's small face is wide enough that the blanks of a soft-key text
// ("Stop         Menu") carry its right-hand label to the bar's right end;
// ours is narrower, so the padding stretches to put that label where the
// handset shows it, ending at the rectangle's right edge, and the left one
// stays at the left. Nothing when the text holds no such run, or when its
// parts would not fit apart.
std::optional<size_t> padded_right_part(std::span<const Placed> text, int width) {
  size_t end = text.size();
  while (end > 0 && text[end - 1].code == U' ') --end;
  size_t run_end = end;
  while (run_end > 0 && text[run_end - 1].code != U' ') --run_end;
  size_t run_start = run_end;
  while (run_start > 0 && text[run_start - 1].code == U' ') --run_start;
  if (run_end == 0 || run_end == end || run_end - run_start < 2) return std::nullopt;
  const int parts = advance_of(text.first(run_start)) + advance_of(text.subspan(run_end));
  if (parts + text[run_start].glyph->advance > width) return std::nullopt;
  return run_end;
}

void draw_run(std::span<const Placed> run, int pen, int top, Rect clip, uint32_t colour) {
  for (const Placed& p : run) {
    const Glyph& glyph = *p.glyph;
    if (pen + glyph.left > clip.x2) break;  // the rest lies right of the rectangle
    blit(glyph, pen + glyph.left, top + p.baseline - glyph.top, clip, colour);
    pen += glyph.advance;
  }
}

void text(const std::u32string& chars, Rect r, int32_t font_number, int32_t attribute,
          uint32_t colour, uint32_t background) {
  const Rect clip = clipped(r, screen_rect());
  if (clip.empty()) return;
  fill(clip, background);
  if ((colour & kTransparentBit) || !drawn) return;
  int line_height = 1;
  const std::vector<Placed> placed = place(font(font_number), chars, line_height);
  const int width = r.x2 - r.x1 + 1;
  const bool centred = attribute == kAlignCentre;
  const size_t max_lines =
      centred ? static_cast<size_t>(std::max(1, (r.y2 - r.y1 + 1) / line_height)) : 1;
  if (!centred && font_number == kFontSmall) {
    if (const auto right = padded_right_part(placed, width)) {
      const std::span<const Placed> all(placed);
      size_t end = all.size();
      while (end > *right && all[end - 1].code == U' ') --end;
      const std::span<const Placed> label = all.subspan(*right, end - *right);
      draw_run(all.first(*right), r.x1, r.y1, clip, colour);
      draw_run(label, r.x2 + 1 - advance_of(label), r.y1, clip, colour);
      return;
    }
  }
  int top = r.y1;
  for (const Line& line : lay_out(placed, width, max_lines)) {
    const std::span<const Placed> run(placed.data() + line.begin, line.end - line.begin);
    const int used = advance_of(run);
    int pen = r.x1;
    if (centred && used < width) pen += (width - used) / 2;
    draw_run(run, pen, top, clip, colour);
    top += line_height;
  }
}

void keep(DrawCall call) {
  if (recording) record.push_back(std::move(call));
}

}  // namespace

uint32_t palette_colour(int32_t index) {
  if (index < 0 || index >= kPaletteSize) return kPalette[0];
  return kPalette[static_cast<size_t>(index)];
}

int palette_index(uint32_t colour) {
  const auto* found = std::find(kPalette.begin(), kPalette.end(), colour);
  return found == kPalette.end() ? -1 : static_cast<int>(found - kPalette.begin());
}

void reset_display(const Config& config) {
  // Open both faces now, and look for the fallback, so that missing fonts
  // stop the run at its start: when the screen is drawn at all.
  if (config.draw_screen) {
    font(kFontSmall);
    font(kFontMedium);
    check_fonts();
  }
  std::lock_guard lock(screen_mutex);
  drawn = config.draw_screen;
  screen.width = std::max(0, config.screen_w);
  screen.height = std::max(0, config.screen_h);
  screen.pixels.assign(static_cast<size_t>(screen.width) * static_cast<size_t>(screen.height),
                       kPalette[kWhite]);
  recording = false;
  record.clear();
}

const Framebuffer& framebuffer() {
  return screen;
}

Framebuffer snapshot() {
  std::lock_guard lock(screen_mutex);
  return screen;
}

void record_draw_calls(bool on) {
  std::lock_guard lock(screen_mutex);
  recording = on;
  record.clear();
}

std::vector<DrawCall> draw_calls() {
  std::lock_guard lock(screen_mutex);
  return record;
}

}  // namespace host::fw

using host::fw::DrawCall;
using host::fw::palette_index;
using host::fw::Service;
using host::fw::trace;

extern "C" uint32_t fw_colour(int32_t index) {
  const uint32_t colour = host::fw::palette_colour(index);
  trace(Service::colour, {int64_t{index}}, int64_t{colour});
  return colour;
}

extern "C" int32_t fw_screen_w() {
  const int32_t width = host::fw::framebuffer().width;
  trace(Service::screen_w, {}, width);
  return width;
}

extern "C" int32_t fw_screen_h() {
  const int32_t height = host::fw::framebuffer().height;
  trace(Service::screen_h, {}, height);
  return height;
}

extern "C" void fw_draw_box(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t r1, int32_t r2,
                            int32_t flags, uint32_t outline, uint32_t fill) {
  trace(Service::draw_box, {int64_t{x1}, int64_t{y1}, int64_t{x2}, int64_t{y2}, int64_t{r1},
                            int64_t{r2}, int64_t{flags}, int64_t{outline}, int64_t{fill}});
  // The corner values and flags are accepted and ignored: every box is square.
  std::lock_guard lock(host::fw::screen_mutex);
  host::fw::box(host::fw::normalised(x1, y1, x2, y2), outline, fill);
  host::fw::keep(
      {DrawCall::Kind::box, x1, y1, x2, y2, 0, 0, palette_index(outline), palette_index(fill), {}});
}

extern "C" void fw_draw_text(const WideString* ws, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                             int32_t font, int32_t attribute, uint32_t colour,
                             uint32_t background) {
  trace(Service::draw_text,
        {host::fw::Wide{ws}, int64_t{x1}, int64_t{y1}, int64_t{x2}, int64_t{y2}, int64_t{font},
         int64_t{attribute}, int64_t{colour}, int64_t{background}});
  const std::u32string chars = host::fw::characters(ws);
  std::lock_guard lock(host::fw::screen_mutex);
  host::fw::text(chars, host::fw::normalised(x1, y1, x2, y2), font, attribute, colour, background);
  if (host::fw::recording) {
    host::fw::keep({DrawCall::Kind::text, x1, y1, x2, y2, font, attribute, palette_index(colour),
                    palette_index(background), host::fw::wide_text(ws)});
  }
}
