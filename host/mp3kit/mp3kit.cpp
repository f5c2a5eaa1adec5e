// The decoder kit's four operations on libmpg123 (decoder.h), with the
// frames a caller walking the stream will ask for next decoded ahead
// (decode_ahead.h).
#include <algorithm>
#include <span>

#include "host/mp3kit/decode_ahead.h"
#include "mp3kit/mp3dec.h"

namespace host::mp3kit {

// The kit keeps one instance in storage of its own: each track sets it up
// afresh, and it is never released by its caller. Nor by the program's end:
// its worker may still wait on it while the program exits.
DecodeAhead& kit_instance() {
  static DecodeAhead& decoder = *new DecodeAhead();
  return decoder;
}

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
    return host::mp3kit::kErrNullArgument;
  }
  return static_cast<host::mp3kit::DecodeAhead*>(decoder)->decode(input, bytes_left, output,
                                                                  use_size != 0);
}

void MP3GetLastFrameInfo(HMP3Decoder decoder, MP3FrameInfo* info) {
  if (info == nullptr) return;
  *info = decoder == nullptr ? MP3FrameInfo{}
                             : static_cast<host::mp3kit::DecodeAhead*>(decoder)->info();
}

}  // extern "C"
