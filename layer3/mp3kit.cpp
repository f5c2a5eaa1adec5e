// The decoder kit's four operations on the Layer III decoder (decoder.h).
// The kit keeps its one instance in storage of its own: each track sets it
// up afresh, and it is never released.
#include "layer3/decoder.h"
#include "mp3kit/mp3dec.h"

namespace {

// On a 32-byte boundary, as its arrays are (decoder.h).
alignas(32) layer3::State instance;

}  // namespace

extern "C" {

HMP3Decoder xmp3_AllocateBuffers() {
  layer3::reset(instance);
  return &instance;
}

int32_t MP3FindSyncWord(uint8_t* buffer, int32_t count) {
  if (buffer == nullptr) return -1;
  for (int32_t i = 0; i + 1 < count; ++i) {
    if (buffer[i] == 0xFF && buffer[i + 1] >= 0xE0) return i;
  }
  return -1;
}

int32_t MP3Decode(HMP3Decoder decoder, uint8_t** input, int32_t* bytes_left, int16_t* output,
                  int32_t use_size) {
  if (decoder == nullptr || input == nullptr || *input == nullptr || bytes_left == nullptr ||
      output == nullptr) {
    return layer3::kErrNullArgument;
  }
  return layer3::decode(*static_cast<layer3::State*>(decoder), input, bytes_left, output,
                        use_size != 0);
}

void MP3GetLastFrameInfo(HMP3Decoder decoder, MP3FrameInfo* info) {
  if (info == nullptr) return;
  *info = decoder == nullptr ? MP3FrameInfo{} : static_cast<layer3::State*>(decoder)->info;
}

}  // extern "C"
