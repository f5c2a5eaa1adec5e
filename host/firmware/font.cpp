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

#include "host/firmware/shared_library.h"

namespace host::fw {
namespace {

// The FreeType functions the fonts call, loaded with the first font opened
// (shared_library.h).
struct FreeType {
  decltype(&FT_Init_FreeType) init;
  decltype(&FT_New_Face) new_face;
  decltype(&FT_Select_Size) select_size;
  decltype(&FT_Get_Char_Index) char_index;
  decltype(&FT_Load_Glyph) load_glyph;
  decltype(&FT_Done_Face) done_face;
  decltype(&FT_Done_FreeType) done;
};

// The lambda runs on the first call only, and other threads calling meanwhile wait for it. If it
// throws, the static stays unset and the next call tries again.
const FreeType& freetype() {
  static const FreeType library = [] {
    const SharedLibrary so("libfreetype.so.6");
    return FreeType{
        so.function<decltype(&FT_Init_FreeType)>("FT_Init_FreeType"),
        so.function<decltype(&FT_New_Face)>("FT_New_Face"),
        so.function<decltype(&FT_Select_Size)>("FT_Select_Size"),
        so.function<decltype(&FT_Get_Char_Index)>("FT_Get_Char_Index"),
        so.function<decltype(&FT_Load_Glyph)>("FT_Load_Glyph"),
        so.function<decltype(&FT_Done_Face)>("FT_Done_Face"),
        so.function<decltype(&FT_Done_FreeType)>("FT_Done_FreeType"),
    };
  }();
  return library;
}

}  // namespace

// The constructor of Font may throw halfway, and this destructor then still runs through face_, so
// each handle is released only if it was set. The face goes before the library, because closing
// the library also frees the faces opened from it.
struct Font::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Face() {
    if (face) freetype().done_face(face);
    if (library) freetype().done(library);
  }
};

namespace {

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& why) {
  throw std::runtime_error("display: font " + file.string() + ": " + why +
                           " (install xfonts-base and xfonts-unifont, or set PLINKOR_FONT_DIR)");
}

Glyph render(FT_Face face, char32_t code) {
  // Index 0 is the face's default glyph, drawn for characters it lacks.
  const FT_UInt index = freetype().char_index(face, code);
  Glyph glyph;
  // A glyph that fails to load comes back empty with an advance of 0, and Font::glyph caches it
  // like any other.
  if (freetype().load_glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return glyph;
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  glyph.width = static_cast<int>(bitmap.width);
  glyph.rows = static_cast<int>(bitmap.rows);
  // FreeType gives the advance in 64ths of a pixel: 384 >> 6 is 6 pixels.
  glyph.advance = static_cast<int>(slot->advance.x >> 6);
  glyph.ink.resize(static_cast<size_t>(glyph.width) * static_cast<size_t>(glyph.rows));
  for (int row = 0; row < glyph.rows; ++row) {
    // Rows are stepped by pitch, not width, since FreeType may pad each row of the bitmap.
    const unsigned char* line = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
    for (int col = 0; col < glyph.width; ++col) {
      // Mono rows pack eight pixels to a byte, leftmost in the highest bit: column 10 is byte 1,
      // shifted right by 7 - 2 = 5. Other modes are read as one byte per pixel, with ink from 128
      // up.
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
  if (freetype().init(&face_->library) != 0) fail(file, "the font engine did not start");
  if (freetype().new_face(face_->library, file.c_str(), 0, &face_->face) != 0)
    fail(file, "unreadable");
  FT_Face face = face_->face;
  // Selecting strike 0 fills in face->size->metrics, so it has to come before the ascent and line
  // height are read below.
  if (face->num_fixed_sizes < 1 || freetype().select_size(face, 0) != 0)
    fail(file, "not a bitmap font");
  ascent_ = static_cast<int>(face->size->metrics.ascender >> 6);
  line_height_ = static_cast<int>(face->size->metrics.height >> 6);
  // A height under one whole pixel shifts down to 0; the strike's own height then stands in.
  if (line_height_ <= 0) line_height_ = face->available_sizes[0].height;
}

Font::~Font() = default;
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;

bool Font::has(char32_t code) const {
  return freetype().char_index(face_->face, code) != 0;
}

// References handed out stay valid as further glyphs are added, because std::map does not move its
// nodes. The cache grows without a lock even though the method is const.
const Glyph& Font::glyph(char32_t code) const {
  auto found = cache_.find(code);
  if (found == cache_.end()) found = cache_.emplace(code, render(face_->face, code)).first;
  return found->second;
}

std::filesystem::path font_dir() {
  // A variable that is set but empty counts as unset.
  if (const char* dir = std::getenv("PLINKOR_FONT_DIR"); dir && *dir) return dir;
  return "/usr/share/fonts/X11/misc";
}

namespace {

constexpr const char* kSmallFile = "5x8.pcf.gz";
constexpr const char* kMediumFile = "6x12.pcf.gz";
constexpr const char* kFallbackFile = "unifont.pcf.gz";

}  // namespace

// Each face reads font_dir() when it is first opened, so changing the variable later has no effect
// on it.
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

// This only looks for the files and opens none, so a damaged font still fails at its first use.
void check_fonts() {
  for (const char* name : {kSmallFile, kMediumFile, kFallbackFile}) {
    const std::filesystem::path file = font_dir() / name;
    if (!std::filesystem::exists(file)) fail(file, "not found");
  }
}

}  // namespace host::fw
