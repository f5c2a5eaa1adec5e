// A decoder instance, decoding ahead. A caller that has taken two frames in
// stream order is likely to take the next one, and the next after it: while
// it works on the frame it has, a thread of the instance's own decodes the
// frames that follow in the bytes it was handed, so that its next calls find
// them done. A frame handed out from there is the one the caller asked for,
// byte for byte (each is compared with what the caller's buffer holds),
// decoded on the same decoder in the same order, so the results are the ones
// decoding on the caller's thread would give.
//
// Only fixed-length frames wholly inside the caller's bytes are decoded
// ahead; anything else (a free-format frame, one cut off by the end of the
// bytes, a caller that starts somewhere else) is decoded on the caller's
// thread. If frames decoded ahead turn out not to be wanted, the decoder is
// brought back to where the caller left it: to a snapshot taken before one
// of the frames it last handed out, and then through those frames again
// (each with the bytes and the flag it was first decoded with). From there
// on the frames decode as if nothing had been decoded ahead.
//
// A decoder whose state can be compared (ComparableDecoder) is helped: the
// worker splits the whole frames it has into runs, decodes the first itself
// and gives each later one to a helper thread, which decodes it on a decoder
// of its own, set to where the worker stood and brought up to the run by
// decoding the few frames before it. When the worker gets to a run, it takes
// the helper's frames, and its decoder, only if the helper's decoder stood
// where its own stands; else it decodes the run itself. Either way every
// frame is the one decoding in order gives.
//
// Calls come from one thread at a time, as for any decoder instance.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "mp3kit/mp3dec.h"

namespace host::mp3kit {

// What decoding ahead needs to know of a frame before a decoder sees it.
struct AheadHeader {
  std::optional<std::size_t> length;  // the whole frame; empty for free format
  std::size_t side_bytes = 0;         // header, CRC and side information

  // Main data in the first `frame_bytes` bytes of the frame.
  std::size_t main_bytes(std::size_t frame_bytes) const {
    return frame_bytes - std::min(frame_bytes, side_bytes);
  }
};

// A decoder DecodeAhead drives: one instance with MP3Decode's contract, one
// frame a call, that can take a snapshot of its state before a frame and be
// set back to one.
//
// - read_header: the frame header at the start of the bytes, as the decoder
//   reads it; empty for one it rejects (a decode there returns kErrBadHeader
//   and consumes and changes nothing).
// - can_snapshot: whether decoding again may start from a snapshot taken
//   now; snapshot takes one, restore sets the decoder back to one.
// - kSnapshotEvery: frames at least between two snapshots (their cost).
// - kSettleFrames, kSettleMainBytes: how many frames and main-data bytes
//   must be decoded again after a snapshot before the decoder stands where
//   decoding all along would have left it (0 for a snapshot of the whole
//   state).
template <class D>
concept AheadDecoder = requires(D decoder, const D& held, typename D::Snapshot& snapshot,
                                uint8_t** input, int32_t* bytes_left, int16_t* output,
                                std::span<const uint8_t> bytes) {
  { D::kErrBadHeader } -> std::convertible_to<int32_t>;
  decoder.restart();
  { held.info() } -> std::convertible_to<const MP3FrameInfo&>;
  { decoder.decode(input, bytes_left, output, true) } -> std::same_as<int32_t>;
  { D::read_header(bytes) } -> std::same_as<std::optional<AheadHeader>>;
  { held.can_snapshot() } -> std::same_as<bool>;
  held.snapshot(snapshot);
  decoder.restore(std::as_const(snapshot));
  { D::kSnapshotEvery } -> std::convertible_to<std::size_t>;
  { D::kSettleFrames } -> std::convertible_to<std::size_t>;
  { D::kSettleMainBytes } -> std::convertible_to<std::size_t>;
};

// A decoder whose state can be told to stand where a snapshot stands:
// equal in all that decides the samples of every later frame.
// DecodeAhead then lets helper threads decode stretches further on, each on
// a decoder of its own started afresh a few frames before its stretch, and
// takes a stretch's frames for its own only if the helper's decoder stood
// where its own stands once it gets there.
template <class D>
concept ComparableDecoder = AheadDecoder<D> &&
    requires(const D& held, const typename D::Snapshot& snapshot) {
  { held.stands_as(snapshot) } -> std::same_as<bool>;
};

namespace ahead_detail {

// The worker is given the caller's bytes this far past the frame the caller
// is at (the player's input buffer is half of it).
constexpr std::size_t kAheadBytes = 64 * 1024;
// Bytes the worker has read are dropped once this many have gathered.
constexpr std::size_t kDropBytes = 32 * 1024;
// Frames kept to come back by, at least, behind the newest snapshot among
// them (a snapshot is dropped only once a later one can stand in for it).
constexpr std::size_t kKeptFrames = 8;
// A free-format frame whose length is not known yet is measured by the
// headers that follow it: two frames of the largest free-format length and
// a header. A frame is decoded again with that much of what followed it.
constexpr std::size_t kFreeFormatReach = 2 * 2881 + 2 * 4 + 1;
// The samples of one frame, all channels together, at most.
constexpr std::size_t kFrameValues = 2 * 1152;
// A helper decodes this many frames before its stretch, from a fresh
// decoder: enough at common bit rates for the reservoir, the transforms'
// overlap and the synthesis to hold what they would hold by then.
constexpr std::size_t kWarmUpFrames = 6;
// A stretch is this many frames at least, the warm-up a small part of it.
constexpr std::size_t kMinStretch = 12;
// Helper threads at most, and the processors left to the caller and the
// worker.
constexpr unsigned kMaxHelpers = 2;
constexpr unsigned kOtherThreads = 2;

// How long the caller waits for a frame by spinning before it sleeps: a
// frame takes the worker some 10 to 30 us, and being woken from a sleep
// costs about as much as that. On a single processor the worker cannot run
// while the caller spins.
constexpr auto kSpin = std::chrono::microseconds(50);

inline bool spinning_pays() {
  static const bool pays = std::thread::hardware_concurrency() > 1;
  return pays;
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

inline bool same_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ahead_detail

template <AheadDecoder Decoder>
class DecodeAhead {
 public:
  DecodeAhead() {
    if constexpr (kHelped) {
      const unsigned processors = std::thread::hardware_concurrency();
      helper_count_ =
          processors > ahead_detail::kOtherThreads
              ? std::min(ahead_detail::kMaxHelpers, processors - ahead_detail::kOtherThreads)
              : 0;
    }
  }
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
  // How many helper threads decode stretches further on, for a decoder that
  // can be compared with a snapshot (by default as many as the processors
  // allow, at most two); set before the first decode. Stretches of frames
  // the worker took over from them, since the instance was made.
  void set_helpers(unsigned helpers);
  std::size_t stretches_taken() const;

 private:
  using Snapshot = typename Decoder::Snapshot;
  // Frames decoded ahead at most: more than a second of any stream, which
  // the player gathers at once.
  static constexpr std::size_t kAheadFrames = 48;

  struct Decoded {
    std::vector<uint8_t> frame;          // the bytes it was decoded from
    std::unique_ptr<Snapshot> snapshot;  // the decoder before it, if one was taken
    int32_t result = 0;
    MP3FrameInfo info{};
    std::array<int16_t, ahead_detail::kFrameValues> output{};
  };
  struct Kept {
    std::vector<uint8_t> bytes;  // the frame, then what a free-format search may read
    std::size_t frame_bytes;
    std::size_t main_bytes;  // its main data: the bytes after the side information
    bool whole_input;
    std::unique_ptr<Snapshot> snapshot;  // the decoder before it, if one was taken
  };
  enum class Next { kFrame, kNeedBytes, kNotAhead };

  static constexpr bool kHelped = ComparableDecoder<Decoder>;
  struct Helped {
    int32_t result = 0;
    MP3FrameInfo info{};
    std::array<int16_t, ahead_detail::kFrameValues> output{};
  };
  // A run of frames a helper decodes. The worker sets it up under the lock
  // (kFree to kAssigned), the helper decodes it outside it (kDecoding) and
  // gives it back under the lock (kDone), after which the worker reads it.
  struct Stretch {
    enum class Stage { kFree, kAssigned, kDecoding, kDone };
    Stage stage = Stage::kFree;
    uint64_t generation = 0;           // `generation_` when it was set up
    uint64_t at = 0;                   // stream offset of its first frame
    std::vector<uint8_t> bytes;        // the warm-up's frames, then the stretch's
    std::vector<std::size_t> lengths;  // of each of those frames
    Decoder decoder;
    Snapshot before;  // the helper's decoder before the stretch's first frame
    Snapshot after;   // and after its last
    std::vector<Helped> frames;
  };

  std::optional<int32_t> hand_out(const AheadHeader& header, std::span<const uint8_t> frame,
                                  std::span<const uint8_t> in, int16_t* output);
  int32_t decode_here(uint8_t** input, int32_t* bytes_left, int16_t* output, bool whole_input);
  std::unique_ptr<Snapshot> take_snapshot();
  void start_ahead(std::span<const uint8_t> after);
  void feed(std::span<const uint8_t> in);
  bool park(std::unique_lock<std::mutex>& lock);
  bool frame_ready();
  void stop_ahead();
  void come_back();
  void keep(Kept kept, std::span<const uint8_t> after);
  bool in_order(std::span<const uint8_t> frame) const;
  Next next_ahead(std::size_t& length) const;
  void work();
  Stretch* stretch_at(uint64_t at);
  void plan();
  Decoded& claim(std::size_t length);
  void take_over(Stretch& stretch, std::unique_lock<std::mutex>& lock);
  void help(Stretch& stretch);

  // The worker's while `running_` or `busy_`, else the caller's.
  Decoder decoder_;
  std::size_t since_snapshot_ = 0;  // frames the decoder took since its last snapshot

  MP3FrameInfo info_{};
  bool enabled_ = true;

  // The caller's side only.
  bool ahead_ = false;     // the worker has been given the stream since the last park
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
  // Bumped by every park: stretches set up before it are of no use.
  uint64_t generation_ = 0;
  // The worker's decoder stands past the frames it has given the caller.
  bool taking_over_ = false;
  std::atomic<std::size_t> stretches_taken_ = 0;
  // Where the bytes ended when plan last walked them: it walks them again
  // only once more have come (or a new stream has begun).
  uint64_t planned_to_ = 0;
  uint64_t planned_generation_ = 0;
  std::condition_variable help_;                     // the helpers wait here
  std::vector<std::unique_ptr<Stretch>> stretches_;  // one a helper
  std::vector<std::thread> helpers_;
  unsigned helper_count_ = 0;
  std::array<Decoded, kAheadFrames> decoded_;
  // The caller reads these two while it waits, without the lock; they stand
  // apart from what the worker writes for every frame.
  alignas(64) std::atomic<std::size_t> count_ = 0;  // frames decoded, not handed out
  std::atomic<bool> running_ = false;               // the worker may decode
  alignas(64) std::thread thread_;
};

template <AheadDecoder Decoder>
DecodeAhead<Decoder>::~DecodeAhead() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  work_.notify_one();
  help_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (std::thread& helper : helpers_) helper.join();
}

template <AheadDecoder Decoder>
void DecodeAhead<Decoder>::set_helpers(unsigned helpers) {
  if constexpr (kHelped) helper_count_ = std::min(helpers, ahead_detail::kMaxHelpers);
}

template <AheadDecoder Decoder>
std::size_t DecodeAhead<Decoder>::stretches_taken() const {
  return stretches_taken_.load(std::memory_order_relaxed);
}

template <AheadDecoder Decoder>
void DecodeAhead<Decoder>::restart() {
  if (ahead_) {
    std::unique_lock lock(mutex_);
    park(lock);
    ahead_ = false;
  }
  decoder_.restart();
  // The first frame of a stream is always a place to come back to.
  since_snapshot_ = Decoder::kSnapshotEvery;
  info_ = {};
  kept_.clear();
  expected_size_ = 0;
}

template <AheadDecoder Decoder>
void DecodeAhead<Decoder>::set_decode_ahead(bool on) {
  if (!on) stop_ahead();
  enabled_ = on;
}

template <AheadDecoder Decoder>
int32_t DecodeAhead<Decoder>::decode(uint8_t** input, int32_t* bytes_left, int16_t* output,
                                     bool whole_input) {
  const std::size_t available = *bytes_left > 0 ? static_cast<std::size_t>(*bytes_left) : 0;
  const std::span<const uint8_t> in(*input, available);
  // A rejected header consumes nothing and changes nothing: the frames
  // decoded ahead stay good for what follows it.
  const auto header = Decoder::read_header(in);
  if (!header) return Decoder::kErrBadHeader;
  if (ahead_ && !whole_input && header->length && *header->length <= available) {
    const auto frame = in.first(*header->length);
    if (const auto result = hand_out(*header, frame, in, output)) {
      *input += frame.size();
      *bytes_left -= static_cast<int32_t>(frame.size());
      return *result;
    }
  }
  return decode_here(input, bytes_left, output, whole_input);
}

// The frame decoded ahead for `frame`, which starts the caller's bytes `in`,
// into `output`; nothing when the worker did not decode that frame next.
template <AheadDecoder Decoder>
std::optional<int32_t> DecodeAhead<Decoder>::hand_out(const AheadHeader& header,
                                                      std::span<const uint8_t> frame,
                                                      std::span<const uint8_t> in,
                                                      int16_t* output) {
  feed(in);
  if (!frame_ready()) return std::nullopt;
  Decoded& decoded = decoded_[first_];
  if (!ahead_detail::same_bytes(decoded.frame, frame)) return std::nullopt;
  std::copy_n(decoded.output.begin(), static_cast<std::size_t>(decoded.info.output_samples),
              output);
  info_ = decoded.info;
  const int32_t result = decoded.result;
  Kept kept{{frame.begin(), frame.end()},
            frame.size(),
            header.main_bytes(frame.size()),
            false,
            std::move(decoded.snapshot)};
  first_ = (first_ + 1) % kAheadFrames;
  if (count_.fetch_sub(1, std::memory_order_acq_rel) == kAheadFrames) {
    // The worker may be waiting for room.
    const std::lock_guard lock(mutex_);
    work_.notify_one();
  }
  handed_to_ += frame.size();
  ++handed_ahead_;
  keep(std::move(kept), in.subspan(frame.size()));
  return result;
}

// Waits until the worker has a frame for the caller, or has stopped;
// whether there is one.
template <AheadDecoder Decoder>
bool DecodeAhead<Decoder>::frame_ready() {
  const auto spin_end = std::chrono::steady_clock::now() + ahead_detail::kSpin;
  for (unsigned turn = 0; count_.load(std::memory_order_acquire) == 0; ++turn) {
    if (!running_.load(std::memory_order_acquire)) break;
    if (!ahead_detail::spinning_pays() ||
        (turn % 64 == 63 && std::chrono::steady_clock::now() > spin_end)) {
      std::unique_lock lock(mutex_);
      std::size_t length = 0;
      caller_waits_ = true;
      ready_.wait(lock, [&] {
        return count_.load() > 0 || !running_.load() ||
               (!busy_ && next_ahead(length) == Next::kNeedBytes);
      });
      caller_waits_ = false;
      break;
    }
    ahead_detail::cpu_relax();
  }
  return count_.load(std::memory_order_acquire) > 0;
}

// A snapshot of the decoder before the frame it decodes next, if one is due.
template <AheadDecoder Decoder>
std::unique_ptr<typename Decoder::Snapshot> DecodeAhead<Decoder>::take_snapshot() {
  if (since_snapshot_ < Decoder::kSnapshotEvery || !decoder_.can_snapshot()) return nullptr;
  auto snapshot = std::make_unique<Snapshot>();
  decoder_.snapshot(*snapshot);
  return snapshot;
}

template <AheadDecoder Decoder>
int32_t DecodeAhead<Decoder>::decode_here(uint8_t** input, int32_t* bytes_left, int16_t* output,
                                          bool whole_input) {
  stop_ahead();
  uint8_t* const start = *input;
  const std::size_t available = *bytes_left > 0 ? static_cast<std::size_t>(*bytes_left) : 0;
  auto snapshot = take_snapshot();
  const int32_t result = decoder_.decode(input, bytes_left, output, whole_input);
  info_ = decoder_.info();
  const auto used = static_cast<std::size_t>(*input - start);
  if (used == 0) return result;
  if (snapshot) since_snapshot_ = 0;
  ++since_snapshot_;
  const std::span<const uint8_t> frame(start, used);
  const std::span<const uint8_t> after(start + used, available - used);
  // An accepted header: the decoder took the frame.
  const AheadHeader header = *Decoder::read_header(frame);
  const bool ordered = in_order(frame);
  // A free-format frame may have been measured by what follows it; decoding
  // it again needs that too.
  const std::size_t reach = header.length || whole_input ? 0 : ahead_detail::kFreeFormatReach;
  Kept kept{{start, start + used + std::min(after.size(), reach)},
            used,
            header.main_bytes(used),
            whole_input,
            std::move(snapshot)};
  keep(std::move(kept), after);
  // Two frames in stream order: the caller is walking the stream.
  if (enabled_ && ordered && !whole_input && header.length == used) start_ahead(after);
  return result;
}

template <AheadDecoder Decoder>
void DecodeAhead<Decoder>::start_ahead(std::span<const uint8_t> after) {
  {
    const std::lock_guard lock(mutex_);
    bytes_.assign(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                     after.size(), ahead_detail::kAheadBytes)));
    bytes_at_ = 0;
    read_at_ = 0;
    write_ = 0;
    count_ = 0;
    running_ = true;
    fed_to_ = bytes_.size();
  }
  first_ = 0;
  handed_to_ = 0;
  ahead_ = true;
  if (!thread_.joinable()) {
    // The helpers' stretches are all there before the worker looks at them.
    for (unsigned i = 0; i < helper_count_; ++i) {
      Stretch& stretch = *stretches_.emplace_back(std::make_unique<Stretch>());
      helpers_.emplace_back([this, &stretch] { help(stretch); });
    }
    thread_ = std::thread([this] { work(); });
  }
  work_.notify_one();
}

// Gives the worker the caller's bytes from the frame the caller is at
// (offset handed_to_) that it does not have yet, and drops those it has read.
// The caller's buffer grows only when it refills it, so most calls have
// nothing to give.
template <AheadDecoder Decoder>
void DecodeAhead<Decoder>::feed(std::span<const uint8_t> in) {
  const uint64_t wanted = handed_to_ + std::min(in.size(), ahead_detail::kAheadBytes);
  if (wanted <= fed_to_) return;
  const auto from = in.begin() + static_cast<std::ptrdiff_t>(fed_to_ - handed_to_);
  {
    const std::lock_guard lock(mutex_);
    if (read_at_ - bytes_at_ >= ahead_detail::kDropBytes) {
      bytes_.erase(bytes_.begin(),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(read_at_ - bytes_at_));
      bytes_at_ = read_at_;
    }
    bytes_.insert(bytes_.end(), from, from + static_cast<std::ptrdiff_t>(wanted - fed_to_));
  }
  fed_to_ = wanted;
  work_.notify_one();
}

// Stops the worker once it has finished the frame it is on and forgets what
// it was given; whether it had decoded frames the caller did not take.
template <AheadDecoder Decoder>
bool DecodeAhead<Decoder>::park(std::unique_lock<std::mutex>& lock) {
  running_ = false;
  caller_waits_ = true;
  ready_.wait(lock, [&] { return !busy_; });
  caller_waits_ = false;
  const bool decoded_ahead = count_ > 0 || taking_over_;
  count_ = 0;
  taking_over_ = false;
  ++generation_;
  bytes_.clear();
  return decoded_ahead;
}

template <AheadDecoder Decoder>
void DecodeAhead<Decoder>::stop_ahead() {
  if (!ahead_) return;
  bool decoded_ahead = false;
  {
    std::unique_lock lock(mutex_);
    decoded_ahead = park(lock);
  }
  ahead_ = false;
  if (decoded_ahead) come_back();
}

// Brings the decoder back to where the caller left it: to the snapshot
// before the oldest frame kept (keep makes sure it has one), then through the
// frames kept, each decoded again as it was the first time.
template <AheadDecoder Decoder>
void DecodeAhead<Decoder>::come_back() {
  decoder_.restore(*kept_.front().snapshot);
  std::array<int16_t, ahead_detail::kFrameValues> scratch{};
  for (Kept& kept : kept_) {
    if (kept.snapshot) since_snapshot_ = 0;
    uint8_t* input = kept.bytes.data();
    auto left = static_cast<int32_t>(kept.bytes.size());
    decoder_.decode(&input, &left, scratch.data(), kept.whole_input);
    ++since_snapshot_;
  }
  info_ = decoder_.info();
}

// Keeps the frame just handed out, and drops the oldest kept frames while a
// later one with a snapshot leaves enough frames after it to come back by.
template <AheadDecoder Decoder>
void DecodeAhead<Decoder>::keep(Kept kept, std::span<const uint8_t> after) {
  kept_.push_back(std::move(kept));
  std::size_t frames = 0;
  std::size_t bytes = 0;
  for (auto it = kept_.end(); it != kept_.begin() + 1;) {
    --it;
    ++frames;
    bytes += it->main_bytes;
    if (it->snapshot && frames >= std::max(ahead_detail::kKeptFrames, Decoder::kSettleFrames) &&
        bytes >= Decoder::kSettleMainBytes) {
      kept_.erase(kept_.begin(), it);
      break;
    }
  }
  expected_size_ = std::min(after.size(), expected_.size());
  std::copy_n(after.begin(), expected_size_, expected_.begin());
}

template <AheadDecoder Decoder>
bool DecodeAhead<Decoder>::in_order(std::span<const uint8_t> frame) const {
  const std::size_t compared = std::min(frame.size(), expected_.size());
  return !kept_.empty() && expected_size_ >= compared &&
         std::memcmp(expected_.data(), frame.data(), compared) == 0;
}

// What the worker finds at read_at_: a frame to decode ahead (its length),
// too few bytes to tell, or something it leaves to the caller's thread.
template <AheadDecoder Decoder>
typename DecodeAhead<Decoder>::Next DecodeAhead<Decoder>::next_ahead(std::size_t& length) const {
  const auto at = static_cast<std::size_t>(read_at_ - bytes_at_);
  const std::span<const uint8_t> rest(bytes_.data() + at, bytes_.size() - at);
  if (rest.size() < 4) return Next::kNeedBytes;
  const auto header = Decoder::read_header(rest);
  if (!header || !header->length) return Next::kNotAhead;
  if (rest.size() < *header->length) return Next::kNeedBytes;
  length = *header->length;
  return Next::kFrame;
}

template <AheadDecoder Decoder>
void DecodeAhead<Decoder>::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::size_t length = 0;
    Next next = Next::kNeedBytes;
    Stretch* stretch = nullptr;
    work_.wait(lock, [&] {
      if (quit_) return true;
      if (!running_ || count_.load(std::memory_order_acquire) == kAheadFrames) return false;
      next = next_ahead(length);
      if (next != Next::kFrame) return next == Next::kNotAhead;
      // A stretch a helper decodes from here on: wait for it.
      stretch = stretch_at(read_at_);
      return stretch == nullptr || stretch->stage == Stretch::Stage::kDone;
    });
    if (quit_) return;
    if (next == Next::kNotAhead) {
      running_ = false;
      if (caller_waits_) ready_.notify_one();
      continue;
    }
    if (stretch != nullptr) {
      take_over(*stretch, lock);
      continue;
    }
    plan();
    Decoded& decoded = claim(length);
    lock.unlock();
    decoded.snapshot = take_snapshot();
    if (decoded.snapshot) since_snapshot_ = 0;
    uint8_t* input = decoded.frame.data();
    auto left = static_cast<int32_t>(length);
    decoded.result = decoder_.decode(&input, &left, decoded.output.data(), false);
    decoded.info = decoder_.info();
    ++since_snapshot_;
    lock.lock();
    busy_ = false;
    write_ = (write_ + 1) % kAheadFrames;
    count_.fetch_add(1, std::memory_order_release);
    if (caller_waits_) ready_.notify_one();
  }
}

// The stretch set up for the current stream that starts at `at`, if any;
// frees those the worker has passed or that belong to an earlier stream.
template <AheadDecoder Decoder>
typename DecodeAhead<Decoder>::Stretch* DecodeAhead<Decoder>::stretch_at(uint64_t at) {
  Stretch* found = nullptr;
  for (auto& stretch : stretches_) {
    if (stretch->stage == Stretch::Stage::kFree) continue;
    const bool current = stretch->generation == generation_;
    if (current && stretch->at == at) {
      found = stretch.get();
    } else if (stretch->stage == Stretch::Stage::kDone && (!current || stretch->at < at)) {
      stretch->stage = Stretch::Stage::kFree;
    }
  }
  return found;
}

// The next slot, with the `length` bytes at read_at_ as its frame: read_at_
// moves past them and the worker is busy (with the lock held).
template <AheadDecoder Decoder>
typename DecodeAhead<Decoder>::Decoded& DecodeAhead<Decoder>::claim(std::size_t length) {
  Decoded& decoded = decoded_[write_];
  const auto at = bytes_.begin() + static_cast<std::ptrdiff_t>(read_at_ - bytes_at_);
  decoded.frame.assign(at, at + static_cast<std::ptrdiff_t>(length));
  read_at_ += length;
  busy_ = true;
  return decoded;
}

// With every helper free: splits the whole frames the worker has from
// read_at_ on into runs, the first the worker's own and one for each helper
// after it, each helper's with the frames before it to warm up on.
template <AheadDecoder Decoder>
void DecodeAhead<Decoder>::plan() {
  if constexpr (kHelped) {
    if (stretches_.empty()) return;
    for (const auto& stretch : stretches_) {
      if (stretch->stage != Stretch::Stage::kFree) return;
    }
    const std::size_t runs = stretches_.size() + 1;
    const uint64_t end = bytes_at_ + bytes_.size();
    if (end == planned_to_ && generation_ == planned_generation_) return;
    planned_to_ = end;
    planned_generation_ = generation_;
    std::vector<uint64_t> starts;
    for (uint64_t at = read_at_;;) {
      starts.push_back(at);
      const auto from = static_cast<std::size_t>(at - bytes_at_);
      const std::span<const uint8_t> rest(bytes_.data() + from, bytes_.size() - from);
      const auto header = Decoder::read_header(rest);
      if (!header || !header->length || rest.size() < *header->length) break;
      at += *header->length;
    }
    const std::size_t run = (starts.size() - 1) / runs;
    if (run < ahead_detail::kMinStretch) return;
    for (std::size_t i = 0; i < stretches_.size(); ++i) {
      Stretch& stretch = *stretches_[i];
      const std::size_t first = run * (i + 1);
      const std::size_t warm = first - ahead_detail::kWarmUpFrames;
      const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(starts[warm] - bytes_at_);
      const auto stop =
          bytes_.begin() + static_cast<std::ptrdiff_t>(starts[first + run] - bytes_at_);
      stretch.bytes.assign(begin, stop);
      stretch.lengths.clear();
      for (std::size_t k = warm; k < first + run; ++k) {
        stretch.lengths.push_back(static_cast<std::size_t>(starts[k + 1] - starts[k]));
      }
      stretch.at = starts[first];
      // The helper starts from where the worker stands now, so that what
      // the frames in between leave alone stays alike in both.
      decoder_.snapshot(stretch.before);
      stretch.generation = generation_;
      stretch.stage = Stretch::Stage::kAssigned;
    }
    help_.notify_all();
  }
}

// The worker stands at the first frame of `stretch`, which its helper has
// decoded: if the helper's decoder stood where the worker's stands, the
// helper's frames are the ones the worker would decode, and its decoder
// after them stands where the worker's would. Otherwise the worker decodes
// the stretch itself.
template <AheadDecoder Decoder>
void DecodeAhead<Decoder>::take_over(Stretch& stretch, std::unique_lock<std::mutex>& lock) {
  if constexpr (kHelped) {
    if (!decoder_.stands_as(stretch.before)) {
      stretch.stage = Stretch::Stage::kFree;
      return;
    }
    // Coming back from any frame of the stretch starts at its first.
    auto first_snapshot = std::make_unique<Snapshot>();
    decoder_.snapshot(*first_snapshot);
    decoder_.restore(stretch.after);
    taking_over_ = true;
    ++stretches_taken_;
    const uint64_t generation = generation_;
    const std::size_t warm_up = stretch.lengths.size() - stretch.frames.size();
    for (std::size_t k = 0; k < stretch.frames.size(); ++k) {
      work_.wait(lock, [&] {
        return quit_ || generation_ != generation ||
               count_.load(std::memory_order_acquire) < kAheadFrames;
      });
      // A park meanwhile has seen taking_over_ and brings the decoder back.
      if (quit_ || generation_ != generation) break;
      const std::size_t length = stretch.lengths[warm_up + k];
      Decoded& decoded = claim(length);
      lock.unlock();
      const Helped& helped = stretch.frames[k];
      decoded.snapshot = std::move(first_snapshot);
      if (decoded.snapshot) since_snapshot_ = 0;
      decoded.result = helped.result;
      decoded.info = helped.info;
      std::copy_n(helped.output.begin(), static_cast<std::size_t>(helped.info.output_samples),
                  decoded.output.begin());
      ++since_snapshot_;
      lock.lock();
      busy_ = false;
      write_ = (write_ + 1) % kAheadFrames;
      count_.fetch_add(1, std::memory_order_release);
      if (caller_waits_) ready_.notify_one();
    }
    if (generation_ == generation) taking_over_ = false;
    stretch.stage = Stretch::Stage::kFree;
  }
}

template <AheadDecoder Decoder>
void DecodeAhead<Decoder>::help(Stretch& stretch) {
  std::unique_lock lock(mutex_);
  for (;;) {
    help_.wait(lock, [&] { return quit_ || stretch.stage == Stretch::Stage::kAssigned; });
    if (quit_) return;
    stretch.stage = Stretch::Stage::kDecoding;
    lock.unlock();
    if constexpr (kHelped) {
      const std::size_t warm_up = ahead_detail::kWarmUpFrames;
      stretch.frames.resize(stretch.lengths.size() - warm_up);
      stretch.decoder.restore(stretch.before);
      std::array<int16_t, ahead_detail::kFrameValues> scratch{};
      std::size_t offset = 0;
      for (std::size_t k = 0; k < stretch.lengths.size(); ++k) {
        if (k == warm_up) stretch.decoder.snapshot(stretch.before);
        uint8_t* input = stretch.bytes.data() + offset;
        auto left = static_cast<int32_t>(stretch.lengths[k]);
        Helped* helped = k < warm_up ? nullptr : &stretch.frames[k - warm_up];
        const int32_t result = stretch.decoder.decode(
            &input, &left, helped != nullptr ? helped->output.data() : scratch.data(), false);
        if (helped != nullptr) {
          helped->result = result;
          helped->info = stretch.decoder.info();
        }
        offset += stretch.lengths[k];
      }
      stretch.decoder.snapshot(stretch.after);
    }
    lock.lock();
    stretch.stage = Stretch::Stage::kDone;
    work_.notify_one();
  }
}

}  // namespace host::mp3kit
