// One decoder instance on libmpg123, decoding one frame a call. The kit
// reads each frame header itself (frame_header.h), so it knows where the
// frame ends before libmpg123 sees it, and feeds libmpg123 exactly the
// bytes of that one frame. Each decode therefore decodes the frame it was
// asked for and consumes exactly its bytes.
#pragma once

#include <mpg123.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "host/mp3kit/decode_ahead.h"
#include "host/mp3kit/frame_header.h"
#include "mp3kit/mp3dec.h"

namespace host::mp3kit {

class Decoder {
 public:
  // Ready for a new stream: no header accepted, nothing in the reservoir.
  void restart();
  // The library and the reservoir start afresh; the header information and
  // a learnt free-format length stay. What follows decodes as after a frame
  // the library could not decode.
  void reopen() { open_feed(free_body_); }

  const MP3FrameInfo& info() const { return info_; }

  // Subband slots (32 samples of a channel: 36 an MPEG-1 frame, 18 else)
  // libmpg123 has synthesised since it last started afresh.
  uint64_t slots() const { return slots_; }

  // What a decode writes: a frame's channels interleaved, left first (the
  // right a copy of the left), or its left channel alone.
  enum class Output { kInterleaved, kLeftOnly };

  // MP3Decode's work: `whole_input` says the bytes are exactly one frame.
  int32_t decode(uint8_t** input, int32_t* bytes_left, int16_t* output, bool whole_input,
                 Output layout = Output::kInterleaved);

  // What decoding ahead (decode_ahead.h) needs. libmpg123's state cannot be
  // copied: the one state to come back to is a fresh library, from which
  // decoding again gives the same samples only at a frame before which the
  // library had synthesised a multiple of 16 subband slots (its synthesis
  // buffer turns by one place a slot, within 16 places; the MPEG-2 test
  // streams differ otherwise), and only after enough frames for any bit
  // reservoir (511 bytes, twice over) and for the transforms' overlap.
  struct Snapshot {};
  static constexpr int32_t kErrBadHeader = mp3kit::kErrBadHeader;
  static constexpr std::size_t kSnapshotEvery = 1;
  static constexpr std::size_t kSettleFrames = 8;
  static constexpr std::size_t kSettleMainBytes = 2 * 511;
  static std::optional<AheadHeader> read_header(std::span<const uint8_t> bytes);
  bool can_snapshot() const { return slots_ % 16 == 0; }
  void snapshot(Snapshot& /*snapshot*/) const {}
  void restore(const Snapshot& /*snapshot*/) { reopen(); }

 private:
  std::optional<std::size_t> frame_length(const FrameHeader& header, std::span<const uint8_t> in,
                                          bool whole_input);
  void accept(const FrameHeader& header, std::size_t length);
  void ensure_free_format(std::size_t slots);
  int32_t run_library(std::span<const uint8_t> frame, int16_t* output, std::size_t samples,
                      bool spread);
  void open_feed(long free_body);

  struct HandleDeleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
  };

  std::unique_ptr<mpg123_handle, HandleDeleter> handle_;
  MP3FrameInfo info_{};
  std::size_t reservoir_ = 0;  // main-data bytes fed since the stream (re)started
  uint64_t slots_ = 0;         // subband slots synthesised since the library started afresh
  long free_body_ = -1;        // the free-format size libmpg123 was opened with
  std::optional<std::size_t> free_length_;  // learnt free-format frame length, no padding
  FrameHeader free_header_;                 // the stream that length belongs to
};

}  // namespace host::mp3kit
