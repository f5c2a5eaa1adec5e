// Screenshots: the framebuffer as an 8-bit RGB PNG at its true size,
// through libpng's simplified interface.
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "host/firmware/display.h"
#include "host/firmware/output_file.h"
#include "host/firmware/shared_library.h"

namespace host::fw {
namespace {

// The libpng functions the screenshots call, loaded with the first
// screenshot saved or read (shared_library.h).
struct Png {
  decltype(&png_image_write_to_stdio) write_to_stdio;
  decltype(&png_image_begin_read_from_file) begin_read;
  decltype(&png_image_finish_read) finish_read;
  decltype(&png_image_free) free;
};

const Png& png() {
  // The table is built once, even if two threads ask at the same time. If loading throws, nothing
  // is kept and the next call tries again. The pointers outlive `so`, since a SharedLibrary does
  // not close its handle when it is destroyed.
  static const Png library = [] {
    const SharedLibrary so("libpng16.so.16");
    return Png{
        so.function<decltype(&png_image_write_to_stdio)>("png_image_write_to_stdio"),
        so.function<decltype(&png_image_begin_read_from_file)>("png_image_begin_read_from_file"),
        so.function<decltype(&png_image_finish_read)>("png_image_finish_read"),
        so.function<decltype(&png_image_free)>("png_image_free"),
    };
  }();
  return library;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// Returns false with the cause in errno when the host cannot write the file or the framebuffer is
// empty. A refused name and a library that cannot be loaded are thrown instead.
bool save_png(const std::filesystem::path& path) {
  // Loaded before the output is opened, so that a missing library throws while an existing file
  // still has its contents.
  const Png& lib = png();
  const Framebuffer shot = snapshot();
  if (shot.width <= 0 || shot.height <= 0) {
    errno = EINVAL;
    return false;
  }
  std::vector<png_byte> rgb;
  rgb.reserve(shot.pixels.size() * 3);
  // Red comes first, from bits 16 to 23: 0x123456 becomes the bytes 0x12, 0x34, 0x56. The casts
  // drop whatever lies above bit 23.
  for (uint32_t pixel : shot.pixels) {
    rgb.push_back(static_cast<png_byte>(pixel >> 16));
    rgb.push_back(static_cast<png_byte>(pixel >> 8));
    rgb.push_back(static_cast<png_byte>(pixel));
  }
  int fd = -1;
  try {
    fd = open_output(path, "the screenshot");
  } catch (const std::system_error& error) {
    errno = error.code().value();
    return false;
  }
  // From here on the stream owns the descriptor, and closing the stream closes both.
  File file(::fdopen(fd, "wb"));
  if (!file) {
    ::close(fd);
    return false;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(shot.width);
  image.height = static_cast<png_uint_32>(shot.height);
  image.format = PNG_FORMAT_RGB;
  errno = 0;
  const bool written = lib.write_to_stdio(&image, file.get(), 0, rgb.data(), 0, nullptr) != 0;
  lib.free(&image);
  // The close writes out what the stream still buffers, so a full disk may show only here.
  // release() keeps FileCloser from closing the stream a second time.
  const bool closed = std::fclose(file.release()) == 0;
  // errno was zeroed before the write: if it is still 0, the failure set none, and EIO gives the
  // caller something to report.
  if (!written && errno == 0) errno = EIO;
  return written && closed;
}

std::optional<Framebuffer> load_png(const std::filesystem::path& path) {
  const Png& lib = png();
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!lib.begin_read(&image, path.c_str())) return std::nullopt;
  // Must come after begin_read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which reckons with it: three bytes a pixel, whatever the file holds.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!lib.finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    lib.free(&image);
    return std::nullopt;
  }
  Framebuffer out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  for (size_t i = 0; i < out.pixels.size(); ++i) {
    // The reverse of save_png: 0x12, 0x34, 0x56 become 0x123456, with the top byte 0.
    out.pixels[i] = uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
  }
  return out;
}

}  // namespace host::fw
