// Any bytes as a stream for the decoder kit, walked as the track source walks
// it: a sync search, one decode per frame, one byte on past a header the kit
// rejects. Once with use_size 0 (a stretch of the stream), once with 1 (the
// bytes are the frame). For every call:
// - MP3FindSyncWord finds exactly the first 0xFF followed by 0xE0 or more;
// - MP3Decode moves the input on by just what it takes off the count, and
//   reads nothing past the bytes it was given (they end a block of their
//   own, so a read beyond them is an overrun);
// - it writes one frame of output at most: nothing for a rejected header,
//   zeros for a frame that failed after its header;
// - the frame information describes a Layer III format the kit decodes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/support/run.h"
#include "mp3kit/mp3dec.h"

namespace {

namespace fuzz = plinkor::fuzz;

constexpr std::size_t kMaxFrameValues = 1152 * 2;
constexpr int16_t kUntouched = 0x5A5A;

bool KnownFormat(const MP3FrameInfo& info) {
  const int32_t mpeg1[] = {44100, 48000, 32000};
  const int32_t mpeg2[] = {22050, 24000, 16000};
  const int32_t mpeg25[] = {11025, 12000, 8000};
  const int32_t* rates = info.version == 0 ? mpeg1 : info.version == 1 ? mpeg2 : mpeg25;
  if (info.version < 0 || info.version > 2) return false;
  if (std::find(rates, rates + 3, info.sample_rate) == rates + 3) return false;
  const int32_t per_channel = info.version == 0 ? 1152 : 576;
  return (info.channels == 1 || info.channels == 2) &&
         info.output_samples == per_channel * info.channels && info.layer == 3 &&
         info.bits_per_sample == 16 && info.bit_rate > 0;
}

int32_t FirstSync(const uint8_t* bytes, int32_t count) {
  for (int32_t i = 0; i + 1 < count; ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] >= 0xE0) return i;
  }
  return -1;
}

void Walk(const std::vector<uint8_t>& stream, int32_t use_size) {
  // The stream's bytes in a block that ends with them.
  const auto bytes = std::make_unique<uint8_t[]>(stream.size());
  std::copy(stream.begin(), stream.end(), bytes.get());
  const auto output = std::make_unique<int16_t[]>(kMaxFrameValues);
  HMP3Decoder decoder = xmp3_AllocateBuffers();
  MP3FrameInfo info{};
  MP3GetLastFrameInfo(decoder, &info);
  fuzz::require(info.sample_rate == 0 && info.output_samples == 0,
                "a fresh decoder reports a frame");

  const auto size = static_cast<int32_t>(stream.size());
  int32_t at = 0;
  while (at < size) {
    const int32_t found = MP3FindSyncWord(bytes.get() + at, size - at);
    fuzz::require(found == FirstSync(bytes.get() + at, size - at),
                  "MP3FindSyncWord missed the first sync word");
    if (found < 0) break;
    at += found;

    std::fill_n(output.get(), kMaxFrameValues, kUntouched);
    uint8_t* input = bytes.get() + at;
    int32_t left = size - at;
    const int32_t result = MP3Decode(decoder, &input, &left, output.get(), use_size);
    const auto moved = static_cast<int32_t>(input - (bytes.get() + at));
    fuzz::require(moved >= 0 && moved <= size - at, "MP3Decode moved the input out of its bytes");
    fuzz::require(moved == size - at - left, "MP3Decode moved the input and the count apart");

    if (moved == 0) {
      fuzz::require(result < 0, "MP3Decode took nothing yet reported a frame");
      fuzz::require(std::all_of(output.get(), output.get() + kMaxFrameValues,
                                [](int16_t v) { return v == kUntouched; }),
                    "MP3Decode wrote output for a header it rejected");
      at += 1;
      continue;
    }
    MP3GetLastFrameInfo(decoder, &info);
    fuzz::require(KnownFormat(info), "the frame information describes no Layer III format");
    const auto values = static_cast<std::size_t>(info.output_samples);
    fuzz::require(std::all_of(output.get() + values, output.get() + kMaxFrameValues,
                              [](int16_t v) { return v == kUntouched; }),
                  "MP3Decode wrote past one frame of output");
    if (result < 0) {
      fuzz::require(
          std::all_of(output.get(), output.get() + values, [](int16_t v) { return v == 0; }),
          "a frame that failed to decode is not silence");
    }
    at += moved;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<uint8_t> stream(data, data + size);
  fuzz::guarded([&] {
    Walk(stream, 0);
    Walk(stream, 1);
  });
  return 0;
}
