// The frame is drawn twice when the window opens, once with every key up
// and once with every key pressed; a picture copies the first, each key
// that is down from the second, and the screen into its place. The labels
// come from the display's small face, drawn before the player runs.
#include "host/window/handset_frame.h"

#include <string>
#include <string_view>

#include "firmware/display.h"
#include "host/firmware/font.h"

namespace host::window {
namespace {

using app::kScreenshotKey;

constexpr uint32_t kBody = 0x2B2D31;
constexpr uint32_t kBezel = 0x111214;
constexpr uint32_t kKeyOutline = 0x141518;
constexpr uint32_t kKeyFace = 0x4C5058;
constexpr uint32_t kKeyFacePressed = 0x9098A4;
constexpr uint32_t kExitFace = 0x8C3030;
constexpr uint32_t kExitFacePressed = 0xC85050;
constexpr uint32_t kLabel = 0xF2F2F2;
constexpr uint32_t kHint = 0x9A9EA8;

// Draws into a vector it only borrows, which must already have its full size: points outside it
// are dropped, never added.
class Canvas {
 public:
  Canvas(std::vector<uint32_t>& pixels, int width) : pixels_(pixels), width_(width) {}

  void fill(FrameRect r, uint32_t colour) {
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x) put(x, y, colour);
  }

  // A key cap: rounded corners, a dark edge, the face inside.
  void key(FrameRect r, uint32_t face) {
    // The two outline fills are each a pixel short at opposite sides, so together they leave just
    // the four corner pixels in the colour beneath, which rounds the cap.
    fill({r.x + 1, r.y, r.w - 2, r.h}, kKeyOutline);
    fill({r.x, r.y + 1, r.w, r.h - 2}, kKeyOutline);
    fill({r.x + 1, r.y + 1, r.w - 2, r.h - 2}, face);
  }

  // One line of ASCII centred in `r`, cut at its edges.
  void label(std::string_view text, FrameRect r, uint32_t colour) {
    const fw::Font& face = fw::font(kFontSmall);
    int width = 0;
    for (char c : text) width += face.glyph(static_cast<char32_t>(c)).advance;
    // Text wider than `r` starts left of it: 40 pixels in a width of 30 start at r.x - 5, and the
    // contains test below cuts both ends.
    int pen = r.x + (r.w - width) / 2;
    const int baseline = r.y + (r.h - face.line_height()) / 2 + face.ascent();
    for (char c : text) {
      const fw::Glyph& glyph = face.glyph(static_cast<char32_t>(c));
      for (int row = 0; row < glyph.rows; ++row) {
        for (int col = 0; col < glyph.width; ++col) {
          const int x = pen + glyph.left + col;
          // A glyph's top counts upwards from the baseline, so it is subtracted while rows go
          // down.
          const int y = baseline - glyph.top + row;
          if (glyph.ink[static_cast<size_t>(row * glyph.width + col)] && r.contains(x, y)) {
            put(x, y, colour);
          }
        }
      }
      pen += glyph.advance;
    }
  }

 private:
  void put(int x, int y, uint32_t colour) {
    // An x past the width must be stopped here, as its index would land in the next row; a y past
    // the bottom is caught by the size test.
    if (x < 0 || y < 0 || x >= width_) return;
    const auto at = static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
    if (at < pixels_.size()) pixels_[at] = colour;
  }

  std::vector<uint32_t>& pixels_;
  int width_;
};

void draw(std::vector<uint32_t>& pixels, const FrameLayout& layout, bool pressed) {
  pixels.assign(static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height), kBody);
  Canvas canvas(pixels, layout.width);
  const FrameRect& s = layout.screen;
  // The bezel also fills the screen's own area, and shows wherever compose has no screen pixels to
  // copy.
  canvas.fill({s.x - 2, s.y - 2, s.w + 4, s.h + 4}, kBezel);
  for (const FrameKey& key : layout.keys) {
    const bool exit = key.code == kKeyExit;
    canvas.key(key.rect, pressed ? (exit ? kExitFacePressed : kKeyFacePressed)
                                 : (exit ? kExitFace : kKeyFace));
    canvas.label(key.label, key.rect, kLabel);
  }
  canvas.label(std::string(kScreenshotKey) + ": screenshot", layout.hint, kHint);
}

}  // namespace

// Both drawings use the same layout, so a key's rectangle covers the same pixels in each and
// compose can copy it across unchanged.
HandsetFrame::HandsetFrame(int screen_w, int screen_h) : layout_(frame_layout(screen_w, screen_h)) {
  draw(up_, layout_, false);
  draw(down_, layout_, true);
}

const std::vector<uint32_t>& HandsetFrame::compose(const fw::Framebuffer& screen,
                                                   std::span<const int32_t> down) {
  // Starting from the whole picture with every key up clears whatever the last call left, so a
  // released key needs no step of its own.
  picture_ = up_;
  const auto row_of = [&](int y) {
    return static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(layout_.width);
  };
  for (const FrameKey& key : layout_.keys) {
    // A code in `down` that no key has is ignored, and one listed twice changes nothing.
    if (std::ranges::find(down, key.code) == down.end()) continue;
    for (int y = key.rect.y; y < key.rect.y + key.rect.h; ++y) {
      const auto from = down_.begin() + row_of(y) + key.rect.x;
      std::copy(from, from + key.rect.w, picture_.begin() + row_of(y) + key.rect.x);
    }
  }
  const FrameRect& s = layout_.screen;
  // The smaller size of the two keeps a framebuffer that differs from the layout from being read
  // past its rows or drawn over the keys.
  const int rows = std::min(s.h, screen.height);
  const int columns = std::min(s.w, screen.width);
  for (int y = 0; y < rows; ++y) {
    // Source rows are screen.width apart, those of the picture layout_.width, hence the separate
    // offsets.
    const auto from = screen.pixels.begin() + static_cast<std::ptrdiff_t>(y) * screen.width;
    std::copy(from, from + columns, picture_.begin() + row_of(s.y + y) + s.x);
  }
  // The caller gets a reference to the member, so the next call overwrites what it sees.
  return picture_;
}

}  // namespace host::window
