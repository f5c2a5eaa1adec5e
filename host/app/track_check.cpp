/*
 * Tells whether a track would play by skipping its leading tags, reading one buffer of what
 * follows and asking the decoder kit's frame search for a first frame.
 */
#include "host/app/track_check.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

#include "mp3kit/mp3dec.h"
#include "playback/first_frame.h"

namespace host::app {
namespace {

constexpr std::size_t kInputSize = 32768;  // the player's input buffer
constexpr std::size_t kMaxFrameValues = 1152 * 2;

bool has_first_frame(std::vector<uint8_t>& input, bool whole) {
  std::vector<int16_t> probe(kMaxFrameValues);
  HMP3Decoder decoder = xmp3_AllocateBuffers();
  uint8_t* at = input.data();
  auto left = static_cast<int32_t>(input.size());
  return FindFirstFrame(&decoder, &at, &left, probe.data(), whole ? 1 : 0) != nullptr;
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
    const uint32_t size = TagSize(header.data());
    if (size == 0) break;
    // Offsets add up from the file's start: tags of 1000 and 500 bytes put the audio at 1500.
    data += static_cast<std::streamoff>(size);
  }
  // A file that ends inside a header leaves the stream failed, and seekg would then do nothing.
  in.clear();
  in.seekg(data);
  std::vector<uint8_t> input(kInputSize);
  in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
  input.resize(static_cast<std::size_t>(in.gcount()));
  // A short read means the buffer reaches the file's end; exactly 32768 bytes left does not count
  // as whole.
  if (has_first_frame(input, input.size() < kInputSize)) return std::nullopt;
  return "holds no MPEG audio Layer III frame";
}

}  // namespace host::app
