// The kit's decoder instance, decoding ahead. A caller that has taken two
// frames in stream order is likely to take the next one, and the next after
// it: while it works on the frame it has, a thread of the kit's own decodes
// the frames that follow in the bytes it was handed, so that its next calls
// find them done. A frame handed out from there is the one the caller asked
// for, byte for byte (each is compared with what the caller's buffer holds),
// decoded on the same instance in the same order, so the results are the
// ones decoding on the caller's thread would give.
//
// Only fixed-length frames wholly inside the caller's bytes are decoded
// ahead; anything else (a free-format frame, one cut off by the end of the
// bytes, a caller that starts somewhere else) is decoded on the caller's
// thread. If frames decoded ahead turn out not to be wanted, the instance is
// brought back to where the caller left it by decoding again, from a fresh
// library state, the frames it last handed out (enough of them for any bit
// reservoir and the transforms' overlap, from a frame at which libmpg123's
// synthesis stood as it does when fresh), and then the frames from there on
// decode as if nothing had been decoded ahead.
//
// Calls come from one thread at a time, as for any decoder instance.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "host/mp3kit/decoder.h"

namespace host::mp3kit {

class DecodeAhead {
 public:
  DecodeAhead() = default;
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // Ready for a new stream, as Decoder::restart.
  void restart();
  // The information of the last frame header handed out or accepted.
  const MP3FrameInfo& info() const { return info_; }
  // MP3Decode's work.
  int32_t decode(uint8_t** input, int32_t* bytes_left, int16_t* output, bool whole_input);

  // Whether frames are decoded ahead (on unless switched off); tests compare
  // the two ways.
  void set_decode_ahead(bool on);
  // Frames handed out that the worker had decoded, since the instance was made.
  std::size_t handed_ahead() const { return handed_ahead_; }

 private:
  static constexpr std::size_t kFrameSamples = 1152;  // of a channel, at most
  // Frames decoded ahead at most: more than a second of any stream, which
  // the player gathers at once.
  static constexpr std::size_t kAheadFrames = 48;

  struct Decoded {
    std::vector<uint8_t> frame;  // the bytes it was decoded from
    uint64_t slots = 0;          // what the library had synthesised before it
    int32_t result = 0;
    MP3FrameInfo info{};
    std::array<int16_t, kFrameSamples> left{};  // its left channel
  };
  enum class Next { kFrame, kNeedBytes, kNotAhead };

  std::optional<int32_t> hand_out(const FrameHeader& header, std::span<const uint8_t> frame,
                                  std::span<const uint8_t> in, int16_t* output);
  int32_t decode_here(uint8_t** input, int32_t* bytes_left, int16_t* output, bool whole_input);
  void start_ahead(std::span<const uint8_t> after);
  void feed(std::span<const uint8_t> in);
  bool park(std::unique_lock<std::mutex>& lock);
  bool frame_ready();
  static void copy_out(const Decoded& decoded, int16_t* output);
  void stop_ahead();
  void come_back();
  void keep(const FrameHeader& header, std::span<const uint8_t> frame,
            std::span<const uint8_t> after, uint64_t slots);
  bool in_order(std::span<const uint8_t> frame) const;
  Next next_ahead(std::size_t& length) const;
  void work();

  Decoder decoder_;  // the worker's while `running_` or `busy_`, else the caller's
  MP3FrameInfo info_{};
  bool enabled_ = true;

  // The caller's side only.
  bool ahead_ = false;  // the worker has been given the stream since the last park
  struct Kept {
    std::vector<uint8_t> frame;
    std::size_t main_bytes;  // its main data: the bytes after the side information
    bool start;              // decoding again may start here (see keep)
  };
  std::deque<Kept> kept_;  // the frames last handed out, oldest first
  // The first bytes that followed the frame last handed out: enough to tell
  // the next frame from the last one again (the player's probe) or another.
  std::array<uint8_t, 64> expected_{};
  std::size_t expected_size_ = 0;
  uint64_t handed_to_ = 0;  // stream offset past the frame last handed out

  std::size_t first_ = 0;  // index in decoded_ of the oldest frame not handed out
  uint64_t fed_to_ = 0;    // stream offset past the last byte given to the worker
  std::size_t handed_ahead_ = 0;

  // Shared with the worker, under `mutex_`; frames are handed over through
  // `count_` alone, and the lock is taken only to give bytes, to wait and
  // to wake.
  std::mutex mutex_;
  std::condition_variable work_;   // the worker waits here
  std::condition_variable ready_;  // the caller waits here
  std::vector<uint8_t> bytes_;     // stream bytes from offset `bytes_at_` on
  uint64_t bytes_at_ = 0;
  uint64_t read_at_ = 0;   // stream offset of the next frame to decode ahead
  std::size_t write_ = 0;  // index in decoded_ of the worker's next frame
  bool busy_ = false;      // the worker is decoding a frame, outside the lock
  bool caller_waits_ = false;
  bool quit_ = false;
  std::array<Decoded, kAheadFrames> decoded_;
  // The caller reads these two while it waits, without the lock; they stand
  // apart from what the worker writes for every frame.
  alignas(64) std::atomic<std::size_t> count_ = 0;  // frames decoded, not handed out
  std::atomic<bool> running_ = false;               // the worker may decode
  alignas(64) std::thread thread_;
};

// The kit's one instance, the one MP3Decode works with.
DecodeAhead& kit_instance();

}  // namespace host::mp3kit
