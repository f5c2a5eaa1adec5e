/*
 * Tells how long a ripped file plays from its chunk headers alone, without decoding any sound.
 * rip_note reads the start of the file and its size, and ima_wave_seconds walks the chunks, taking
 * the format from "fmt " before it can use "data". Whatever fails on the way, the note still
 * carries the file's name.
 */
#include "host/window/rip_note.h"

#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

namespace host::window {
namespace {

constexpr uint16_t kImaAdpcm = 0x11;
// The header the player writes is 60 bytes; a reader looks a little further
// for a chunk that another writer might have put first.
constexpr std::size_t kHeaderLook = 4096;

uint32_t le32(std::span<const uint8_t> b, std::size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}
uint16_t le16(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
bool tag(std::span<const uint8_t> b, std::size_t at, const char* name) {
  return b[at] == name[0] && b[at + 1] == name[1] && b[at + 2] == name[2] && b[at + 3] == name[3];
}

}  // namespace

std::optional<double> ima_wave_seconds(std::span<const uint8_t> bytes, uint64_t file_size) {
  if (bytes.size() < 12 || !tag(bytes, 0, "RIFF") || !tag(bytes, 8, "WAVE")) return std::nullopt;
  uint32_t rate = 0, block_align = 0, block_samples = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = le32(bytes, at + 4);
    const std::size_t body = at + 8;
    // A format chunk too short or cut off is skipped like an unknown one; the data chunk then
    // finds the rate still 0 and gives nothing.
    if (tag(bytes, at, "fmt ") && body + 20 <= bytes.size() && size >= 20) {
      if (le16(bytes, body) != kImaAdpcm || le16(bytes, body + 2) != 1) return std::nullopt;
      rate = le32(bytes, body + 4);
      block_align = le16(bytes, body + 12);
      block_samples = le16(bytes, body + 18);
    } else if (tag(bytes, at, "data")) {
      if (rate == 0 || block_align == 0 || block_samples == 0) return std::nullopt;
      // The chunk's stated size may exceed what the file holds, so only bytes up to its end count.
      const uint64_t reaches = file_size > body ? file_size - body : 0;
      const uint64_t data = std::min<uint64_t>(size, reaches);
      // Integer division drops a partial block: 1000 bytes in blocks of 256 are 3 blocks, at 505
      // samples each 1515 samples.
      return static_cast<double>(data / block_align * block_samples) / rate;
    }
    // Chunks start at even offsets, so an odd size is followed by one filler byte.
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

std::string rip_note(const std::filesystem::path& file) {
  std::string note = "ripped " + file.filename().string();
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  std::ifstream in(file, std::ios::binary);
  if (error || !in) return note;
  std::vector<uint8_t> start(kHeaderLook);
  in.read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(start.size()));
  // A file shorter than the buffer must not have the zeros behind it read as chunks.
  start.resize(static_cast<std::size_t>(in.gcount()));
  const auto seconds = ima_wave_seconds(start, size);
  if (!seconds) return note;
  char text[32];
  std::snprintf(text, sizeof text, ", %.1f s", *seconds);
  return note + text;
}

}  // namespace host::window
