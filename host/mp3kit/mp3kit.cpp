// The decoder kit's four operations on the host: the kit's own Layer III
// decoder (layer3/), with the frames a caller walking the stream will ask
// for next decoded ahead on a thread of its own (decode_ahead.h). Each call
// gives exactly what the handset's kit (layer3/mp3kit.cpp) gives.
#include <algorithm>
#include <span>

#include "host/mp3kit/decode_ahead.h"
#include "host/mp3kit/layer3_decoder.h"
#include "mp3kit/mp3dec.h"

namespace host::mp3kit {
namespace {

using KitDecoder = DecodeAhead<Layer3Decoder>;

// The kit keeps one instance in storage of its own: each track sets it up
// afresh, and it is never released by its caller. Nor by the program's end:
// its worker may still wait on it while the program exits.
KitDecoder& kit_instance() {
  static KitDecoder& decoder = *new KitDecoder();
  return decoder;
}

}  // namespace
}  // namespace host::mp3kit

extern "C" {

HMP3Decoder xmp3_AllocateBuffers() {
  auto& decoder = host::mp3kit::kit_instance();
  decoder.restart();
  return &decoder;
}

int32_t MP3FindSyncWord(uint8_t* buffer, int32_t count) {
  if (buffer == nullptr || count < 2) return -1;
  const std::span<const uint8_t> bytes(buffer, static_cast<std::size_t>(count));
  const auto at = std::adjacent_find(bytes.begin(), bytes.end(), [](uint8_t first, uint8_t second) {
    return first == 0xFF && second >= 0xE0;
  });
  return at == bytes.end() ? -1 : static_cast<int32_t>(at - bytes.begin());
}

int32_t MP3Decode(HMP3Decoder decoder, uint8_t** input, int32_t* bytes_left, int16_t* output,
                  int32_t use_size) {
  if (decoder == nullptr || input == nullptr || *input == nullptr || bytes_left == nullptr ||
      output == nullptr) {
    return layer3::kErrNullArgument;
  }
  return static_cast<host::mp3kit::KitDecoder*>(decoder)->decode(input, bytes_left, output,
                                                                 use_size != 0);
}

void MP3GetLastFrameInfo(HMP3Decoder decoder, MP3FrameInfo* info) {
  if (info == nullptr) return;
  *info =
      decoder == nullptr ? MP3FrameInfo{} : static_cast<host::mp3kit::KitDecoder*>(decoder)->info();
}

}  // extern "C"
