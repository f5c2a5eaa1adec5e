// Bitmap fonts through FreeType. The misc-fixed faces carry one strike each,
// covering Latin, Greek and Cyrillic, and Unifont one covering the rest of
// the Basic Multilingual Plane; FreeType opens their .pcf.gz files as they
// are installed. Glyphs are rendered in mono mode so the screen stays crisp,
// as a handset's display is.
#include "host/firmware/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace host::fw {

struct Font::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Face() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

namespace {

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& why) {
  throw std::runtime_error("display: font " + file.string() + ": " + why +
                           " (install xfonts-base and xfonts-unifont, or set PLINKOR_FONT_DIR)");
}

Glyph render(FT_Face face, char32_t code) {
  // Index 0 is the face's default glyph, drawn for characters it lacks.
  const FT_UInt index = FT_Get_Char_Index(face, code);
  Glyph glyph;
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return glyph;
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  glyph.width = static_cast<int>(bitmap.width);
  glyph.rows = static_cast<int>(bitmap.rows);
  glyph.advance = static_cast<int>(slot->advance.x >> 6);
  glyph.ink.resize(static_cast<size_t>(glyph.width) * static_cast<size_t>(glyph.rows));
  for (int row = 0; row < glyph.rows; ++row) {
    const unsigned char* line = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
    for (int col = 0; col < glyph.width; ++col) {
      const bool on = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                          ? ((line[col / 8] >> (7 - col % 8)) & 1) != 0
                          : line[col] >= 128;
      glyph.ink[static_cast<size_t>(row * glyph.width + col)] = on ? 1 : 0;
    }
  }
  return glyph;
}

}  // namespace

Font::Font(const std::filesystem::path& file) : face_(std::make_unique<Face>()) {
  if (!std::filesystem::exists(file)) fail(file, "not found");
  if (FT_Init_FreeType(&face_->library) != 0) fail(file, "the font engine did not start");
  if (FT_New_Face(face_->library, file.c_str(), 0, &face_->face) != 0) fail(file, "unreadable");
  FT_Face face = face_->face;
  if (face->num_fixed_sizes < 1 || FT_Select_Size(face, 0) != 0) fail(file, "not a bitmap font");
  ascent_ = static_cast<int>(face->size->metrics.ascender >> 6);
  line_height_ = static_cast<int>(face->size->metrics.height >> 6);
  if (line_height_ <= 0) line_height_ = face->available_sizes[0].height;
}

Font::~Font() = default;
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;

bool Font::has(char32_t code) const {
  return FT_Get_Char_Index(face_->face, code) != 0;
}

const Glyph& Font::glyph(char32_t code) const {
  auto found = cache_.find(code);
  if (found == cache_.end()) found = cache_.emplace(code, render(face_->face, code)).first;
  return found->second;
}

std::filesystem::path font_dir() {
  if (const char* dir = std::getenv("PLINKOR_FONT_DIR"); dir && *dir) return dir;
  return "/usr/share/fonts/X11/misc";
}

namespace {

constexpr const char* kSmallFile = "5x8.pcf.gz";
constexpr const char* kMediumFile = "6x12.pcf.gz";
constexpr const char* kFallbackFile = "unifont.pcf.gz";

}  // namespace

const Font& font(int32_t number) {
  if (number == 3) {
    static const Font medium(font_dir() / kMediumFile);
    return medium;
  }
  static const Font small(font_dir() / kSmallFile);
  return small;
}

const Font& fallback_font() {
  static const Font fallback(font_dir() / kFallbackFile);
  return fallback;
}

void check_fonts() {
  for (const char* name : {kSmallFile, kMediumFile, kFallbackFile}) {
    const std::filesystem::path file = font_dir() / name;
    if (!std::filesystem::exists(file)) fail(file, "not found");
  }
}

}  // namespace host::fw
