// Any bytes as a stream for our Layer III decoder and for libmpg123 behind
// the same contract (host/mp3kit), walked side by side as the track source
// walks a stream. Neither may crash or read past the bytes (they end a
// block of their own), and every call must find the two agreeing on the
// frames: a header taken by one is taken by the other, the same bytes
// consumed, the same frame information, and no frame refused by ours that
// libmpg123 decodes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/support/run.h"
#include "host/mp3kit/decoder.h"
#include "layer3/decoder.h"

namespace {

namespace fuzz = plinkor::fuzz;

constexpr std::size_t kMaxFrameValues = 1152 * 2;

void Walk(const std::vector<uint8_t>& stream) {
  const auto bytes = std::make_unique<uint8_t[]>(stream.size());
  std::copy(stream.begin(), stream.end(), bytes.get());
  const auto ours_output = std::make_unique<int16_t[]>(kMaxFrameValues);
  const auto reference_output = std::make_unique<int16_t[]>(kMaxFrameValues);
  static layer3::State ours;
  layer3::reset(ours);
  host::mp3kit::Decoder reference;
  reference.restart();

  const auto size = static_cast<int32_t>(stream.size());
  int32_t at = 0;
  while (at + 1 < size) {
    if (bytes[static_cast<std::size_t>(at)] != 0xFF ||
        bytes[static_cast<std::size_t>(at) + 1] < 0xE0) {
      ++at;
      continue;
    }
    uint8_t* ours_input = bytes.get() + at;
    int32_t ours_left = size - at;
    uint8_t* reference_input = ours_input;
    int32_t reference_left = ours_left;
    const int32_t ours_result =
        layer3::decode(ours, &ours_input, &ours_left, ours_output.get(), false);
    const int32_t reference_result =
        reference.decode(&reference_input, &reference_left, reference_output.get(), false);
    fuzz::require(ours_input == reference_input && ours_left == reference_left,
                  "the two kits consumed different bytes");
    fuzz::require(std::memcmp(&ours.info, &reference.info(), sizeof ours.info) == 0,
                  "the two kits report different frame information");
    const auto moved = static_cast<int32_t>(ours_input - (bytes.get() + at));
    if (moved == 0) {
      fuzz::require(ours_result < 0 && reference_result < 0, "a rejected header decoded");
      ++at;
      continue;
    }
    // libmpg123 refuses frames for damage our decoder reads through (it
    // decodes them as noise), and starts afresh, its reservoir emptied,
    // whenever a free-format frame brings a new length: so our kit may
    // decode a frame the reference refuses, never the other way round,
    // and a frame cut short by the end of the bytes fails in both.
    if (ours_result < 0) {
      fuzz::require(reference_result < 0, "our kit failed a frame libmpg123 decoded");
    }
    if (reference_result == layer3::kErrTooFewBytes || ours_result == layer3::kErrTooFewBytes) {
      fuzz::require(ours_result == reference_result, "the two kits failed a frame differently");
    }
    at += moved;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<uint8_t> stream(data, data + size);
  fuzz::guarded([&] { Walk(stream); });
  return 0;
}
