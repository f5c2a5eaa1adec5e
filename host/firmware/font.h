// The display's fonts: bitmap faces of the misc-fixed family (xfonts-base),
// with GNU Unifont (xfonts-unifont) for the characters they lack, opened
// through FreeType and rendered crisp, one bit per pixel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace host::fw {

// One rendered glyph: `rows` x `width` pixels, 1 where ink is, placed
// `left` pixels right of the pen and `top` pixels above the baseline.
struct Glyph {
  int left = 0;
  int top = 0;
  int width = 0;
  int rows = 0;
  int advance = 0;
  std::vector<uint8_t> ink;  // row by row, one byte per pixel
};

// A bitmap face at its one strike. Glyphs are rendered on first use and kept.
class Font {
 public:
  // Opens the face; throws std::runtime_error with a one-line message when
  // the file is missing or is no bitmap font.
  explicit Font(const std::filesystem::path& file);
  ~Font();
  Font(Font&&) noexcept;
  Font& operator=(Font&&) noexcept;

  int ascent() const { return ascent_; }
  int line_height() const { return line_height_; }
  // Whether the face has a glyph of its own for a code point.
  bool has(char32_t code) const;
  // The glyph of a code point; the face's default glyph when it has none.
  const Glyph& glyph(char32_t code) const;

 private:
  struct Face;
  std::unique_ptr<Face> face_;
  int ascent_ = 0;
  int line_height_ = 0;
  mutable std::map<char32_t, Glyph> cache_;
};

// The folder the fonts are read from: $PLINKOR_FONT_DIR, else the folder
// xfonts-base and xfonts-unifont install them in.
std::filesystem::path font_dir();

// The face behind a font number of the draw-text service: 3 is the medium
// face (6x12), every other number the small one (5x8), sized so that the
// texts the player lays out fit their rectangles. Both are opened on first
// use and kept for the life of the process.
const Font& font(int32_t number);

// GNU Unifont, 16 pixels high, 8 or 16 wide: the glyphs of the scripts the
// faces lack (Japanese, Chinese, Korean, Thai, ...). It is large, so it is
// opened only when a text first needs it.
const Font& fallback_font();

// Throws std::runtime_error, as opening would, when a font file is missing,
// so that a run stops at its start rather than at its first such text.
void check_fonts();

}  // namespace host::fw
