#include "host/app/track_check.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

#include "mp3kit/mp3dec.h"

namespace host::app {
namespace {

constexpr std::size_t kInputSize = 32768;  // the player's input buffer
constexpr std::size_t kTagHeaderSize = 10;
constexpr std::size_t kMaxFrameValues = 1152 * 2;

// Bytes of the ID3v2 tag whose header starts `header`, or 0 if none does.
std::size_t tag_size(const std::array<uint8_t, kTagHeaderSize>& p) {
  if (p[0] != 'I' || p[1] != 'D' || p[2] != '3' || p[3] == 0xFF || p[4] == 0xFF) return 0;
  if (((p[6] | p[7] | p[8] | p[9]) & 0x80) != 0) return 0;
  std::size_t size = static_cast<std::size_t>(p[6]) << 21 | static_cast<std::size_t>(p[7]) << 14 |
                     static_cast<std::size_t>(p[8]) << 7 | p[9];
  size += kTagHeaderSize;
  if ((p[5] & 0x10) != 0) size += kTagHeaderSize;  // a footer follows the tag
  return size;
}

// Whether the frame the kit took from `start` (it has moved `next` past it)
// is followed by a header of the same version, layer and sample rate, or
// ends the file.
bool followed(const uint8_t* start, const uint8_t* next, int32_t left, bool whole) {
  if (left < 3) return whole;
  return next[0] == 0xFF && (next[1] & 0xFE) == (start[1] & 0xFE) &&
         (next[2] & 0x0C) == (start[2] & 0x0C);
}

bool has_first_frame(std::vector<uint8_t>& input, bool whole) {
  std::vector<int16_t> scratch(kMaxFrameValues);
  HMP3Decoder decoder = xmp3_AllocateBuffers();
  uint8_t* at = input.data();
  auto left = static_cast<int32_t>(input.size());
  for (;;) {
    const int32_t offset = MP3FindSyncWord(at, left);
    if (offset < 0) return false;
    at += offset;
    left -= offset;
    uint8_t* const start = at;
    const int32_t before = left;
    MP3Decode(decoder, &at, &left, scratch.data(), 0);
    const bool taken = at != start;
    if (taken && followed(start, at, left, whole)) return true;
    if (taken) decoder = xmp3_AllocateBuffers();
    at = start + 1;
    left = before - 1;
  }
}

}  // namespace

std::optional<std::string> why_silent(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot be read";
  std::streamoff data = 0;
  for (;;) {
    std::array<uint8_t, kTagHeaderSize> header{};
    in.seekg(data);
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) break;
    const std::size_t size = tag_size(header);
    if (size == 0) break;
    data += static_cast<std::streamoff>(size);
  }
  in.clear();
  in.seekg(data);
  std::vector<uint8_t> input(kInputSize);
  in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
  input.resize(static_cast<std::size_t>(in.gcount()));
  if (has_first_frame(input, input.size() < kInputSize)) return std::nullopt;
  return "holds no MPEG audio Layer III frame";
}

}  // namespace host::app
