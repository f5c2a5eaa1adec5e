#include "host/mp3kit/decode_ahead.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace host::mp3kit {
namespace {

// The worker is given the caller's bytes this far past the frame the caller
// is at (the player's input buffer is half of it).
constexpr std::size_t kAheadBytes = 64 * 1024;
// Bytes the worker has read are dropped once this many have gathered.
constexpr std::size_t kDropBytes = 32 * 1024;
// The frames kept to come back by reach back further than a later frame's
// decoding depends on: its main data starts up to 511 bytes back in the
// frames before it (the bit reservoir), and the transforms carry a granule
// or two over. They hold twice that reservoir, and eight frames at least.
constexpr std::size_t kKeptMainBytes = 2 * 511;
constexpr std::size_t kKeptFrames = 8;
// libmpg123's state also goes round with what it has synthesised since it
// started afresh: its synthesis buffer turns by one place a subband slot,
// within 16 places. Decoding again from a fresh state gives the same samples
// only from a frame before which it had synthesised a multiple of 16 slots
// (the MPEG-2 test streams differ otherwise).
constexpr uint64_t kSlotTurn = 16;

// How long the caller waits for a frame by spinning before it sleeps: a
// frame takes the worker some 10 to 30 us, and being woken from a sleep
// costs about as much as that. On a single processor the worker cannot run
// while the caller spins.
constexpr auto kSpin = std::chrono::microseconds(50);

bool spinning_pays() {
  static const bool pays = std::thread::hardware_concurrency() > 1;
  return pays;
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

bool same_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

DecodeAhead::~DecodeAhead() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void DecodeAhead::restart() {
  if (ahead_) {
    std::unique_lock lock(mutex_);
    park(lock);
    ahead_ = false;
  }
  decoder_.restart();
  info_ = {};
  kept_.clear();
  expected_size_ = 0;
}

void DecodeAhead::set_decode_ahead(bool on) {
  if (!on) stop_ahead();
  enabled_ = on;
}

int32_t DecodeAhead::decode(uint8_t** input, int32_t* bytes_left, int16_t* output,
                            bool whole_input) {
  if (ahead_ && !whole_input) {
    const std::size_t available = *bytes_left > 0 ? static_cast<std::size_t>(*bytes_left) : 0;
    const std::span<const uint8_t> in(*input, available);
    // A rejected header consumes nothing and changes nothing: the frames
    // decoded ahead stay good for what follows it.
    const auto header = parse_header(in);
    if (!header) return kErrBadHeader;
    const auto length = header->length();
    if (length && *length <= available) {
      if (const auto result = hand_out(*header, in.first(*length), in, output)) {
        *input += *length;
        *bytes_left -= static_cast<int32_t>(*length);
        return *result;
      }
    }
  }
  return decode_here(input, bytes_left, output, whole_input);
}

// The frame decoded ahead for `frame`, which starts the caller's bytes `in`,
// into `output`; nothing when the worker did not decode that frame next.
std::optional<int32_t> DecodeAhead::hand_out(const FrameHeader& header,
                                             std::span<const uint8_t> frame,
                                             std::span<const uint8_t> in, int16_t* output) {
  feed(in);
  if (!frame_ready()) return std::nullopt;
  const Decoded& decoded = decoded_[first_];
  if (!same_bytes(decoded.frame, frame)) return std::nullopt;
  copy_out(decoded, output);
  info_ = decoded.info;
  const int32_t result = decoded.result;
  const uint64_t slots = decoded.slots;
  first_ = (first_ + 1) % kAheadFrames;
  if (count_.fetch_sub(1, std::memory_order_acq_rel) == kAheadFrames) {
    // The worker may be waiting for room.
    const std::lock_guard lock(mutex_);
    work_.notify_one();
  }
  handed_to_ += frame.size();
  ++handed_ahead_;
  keep(header, frame, in.subspan(frame.size()), slots);
  return result;
}

// The worker decodes the left channel alone; the caller's thread, which has
// time to spare, spreads it over both channels of a two-channel frame.
void DecodeAhead::copy_out(const Decoded& decoded, int16_t* output) {
  const auto samples =
      static_cast<std::size_t>(decoded.info.output_samples / decoded.info.channels);
  if (decoded.info.channels == 1) {
    std::copy_n(decoded.left.begin(), samples, output);
    return;
  }
  for (std::size_t i = 0; i < samples; ++i) {
    output[2 * i] = decoded.left[i];
    output[2 * i + 1] = decoded.left[i];
  }
}

// Waits until the worker has a frame for the caller, or has stopped;
// whether there is one.
bool DecodeAhead::frame_ready() {
  const auto spin_end = std::chrono::steady_clock::now() + kSpin;
  for (unsigned turn = 0; count_.load(std::memory_order_acquire) == 0; ++turn) {
    if (!running_.load(std::memory_order_acquire)) break;
    if (!spinning_pays() || (turn % 64 == 63 && std::chrono::steady_clock::now() > spin_end)) {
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
    cpu_relax();
  }
  return count_.load(std::memory_order_acquire) > 0;
}

int32_t DecodeAhead::decode_here(uint8_t** input, int32_t* bytes_left, int16_t* output,
                                 bool whole_input) {
  stop_ahead();
  uint8_t* const start = *input;
  const std::size_t available = *bytes_left > 0 ? static_cast<std::size_t>(*bytes_left) : 0;
  const uint64_t slots = decoder_.slots();
  const int32_t result = decoder_.decode(input, bytes_left, output, whole_input);
  info_ = decoder_.info();
  const auto used = static_cast<std::size_t>(*input - start);
  if (used == 0) return result;
  const std::span<const uint8_t> frame(start, used);
  const std::span<const uint8_t> after(start + used, available - used);
  // An accepted header: the kit took the frame.
  const FrameHeader header = *parse_header(frame);
  const bool ordered = in_order(frame);
  keep(header, frame, after, slots);
  // Two frames in stream order: the caller is walking the stream.
  if (enabled_ && ordered && !whole_input && header.length() == used) {
    start_ahead(after);
  }
  return result;
}

void DecodeAhead::start_ahead(std::span<const uint8_t> after) {
  {
    const std::lock_guard lock(mutex_);
    bytes_.assign(after.begin(),
                  after.begin() + static_cast<std::ptrdiff_t>(std::min(after.size(), kAheadBytes)));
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
  if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
  work_.notify_one();
}

// Gives the worker the caller's bytes from the frame the caller is at
// (offset handed_to_) that it does not have yet, and drops those it has read.
// The caller's buffer grows only when it refills it, so most calls have
// nothing to give.
void DecodeAhead::feed(std::span<const uint8_t> in) {
  const uint64_t wanted = handed_to_ + std::min(in.size(), kAheadBytes);
  if (wanted <= fed_to_) return;
  const auto from = in.begin() + static_cast<std::ptrdiff_t>(fed_to_ - handed_to_);
  {
    const std::lock_guard lock(mutex_);
    if (read_at_ - bytes_at_ >= kDropBytes) {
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
bool DecodeAhead::park(std::unique_lock<std::mutex>& lock) {
  running_ = false;
  caller_waits_ = true;
  ready_.wait(lock, [&] { return !busy_; });
  caller_waits_ = false;
  const bool decoded_ahead = count_ > 0;
  count_ = 0;
  bytes_.clear();
  return decoded_ahead;
}

void DecodeAhead::stop_ahead() {
  if (!ahead_) return;
  bool decoded_ahead = false;
  {
    std::unique_lock lock(mutex_);
    decoded_ahead = park(lock);
  }
  ahead_ = false;
  if (decoded_ahead) come_back();
}

// Brings the decoder back to where the caller left it: a fresh library state
// and the frames kept decoded again. From the restart on when none has been
// dropped yet, else from far enough back that nothing before matters.
void DecodeAhead::come_back() {
  decoder_.reopen();
  std::array<int16_t, kFrameSamples> scratch{};
  for (Kept& kept : kept_) {
    uint8_t* input = kept.frame.data();
    auto left = static_cast<int32_t>(kept.frame.size());
    decoder_.decode(&input, &left, scratch.data(), false, Decoder::Output::kLeftOnly);
  }
  info_ = decoder_.info();
}

// Keeps the frame just handed out, and drops the oldest kept frames while
// those after them reach back far enough from a frame decoding may start at.
void DecodeAhead::keep(const FrameHeader& header, std::span<const uint8_t> frame,
                       std::span<const uint8_t> after, uint64_t slots) {
  const bool start = slots % kSlotTurn == 0;
  kept_.push_back({{frame.begin(), frame.end()}, header.main_bytes(frame.size()), start});
  std::size_t frames = 0;
  std::size_t bytes = 0;
  for (auto kept = kept_.end(); kept != kept_.begin() + 1;) {
    --kept;
    ++frames;
    bytes += kept->main_bytes;
    if (kept->start && frames >= kKeptFrames && bytes >= kKeptMainBytes) {
      kept_.erase(kept_.begin(), kept);
      break;
    }
  }
  expected_size_ = std::min(after.size(), expected_.size());
  std::copy_n(after.begin(), expected_size_, expected_.begin());
}

bool DecodeAhead::in_order(std::span<const uint8_t> frame) const {
  const std::size_t compared = std::min(frame.size(), expected_.size());
  return !kept_.empty() && expected_size_ >= compared &&
         std::memcmp(expected_.data(), frame.data(), compared) == 0;
}

// What the worker finds at read_at_: a frame to decode ahead (its length),
// too few bytes to tell, or something it leaves to the caller's thread.
DecodeAhead::Next DecodeAhead::next_ahead(std::size_t& length) const {
  const auto at = static_cast<std::size_t>(read_at_ - bytes_at_);
  const std::span<const uint8_t> rest(bytes_.data() + at, bytes_.size() - at);
  if (rest.size() < kHeaderBytes) return Next::kNeedBytes;
  const auto header = parse_header(rest);
  const auto frame = header ? header->length() : std::nullopt;
  if (!frame) return Next::kNotAhead;
  if (rest.size() < *frame) return Next::kNeedBytes;
  length = *frame;
  return Next::kFrame;
}

void DecodeAhead::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::size_t length = 0;
    Next next = Next::kNeedBytes;
    work_.wait(lock, [&] {
      if (quit_) return true;
      if (!running_ || count_.load(std::memory_order_acquire) == kAheadFrames) return false;
      next = next_ahead(length);
      return next != Next::kNeedBytes;
    });
    if (quit_) return;
    if (next == Next::kNotAhead) {
      running_ = false;
      if (caller_waits_) ready_.notify_one();
      continue;
    }
    Decoded& decoded = decoded_[write_];
    const auto at = bytes_.begin() + static_cast<std::ptrdiff_t>(read_at_ - bytes_at_);
    decoded.frame.assign(at, at + static_cast<std::ptrdiff_t>(length));
    read_at_ += length;
    busy_ = true;
    lock.unlock();
    uint8_t* input = decoded.frame.data();
    auto left = static_cast<int32_t>(length);
    decoded.slots = decoder_.slots();
    decoded.result =
        decoder_.decode(&input, &left, decoded.left.data(), false, Decoder::Output::kLeftOnly);
    decoded.info = decoder_.info();
    lock.lock();
    busy_ = false;
    write_ = (write_ + 1) % kAheadFrames;
    count_.fetch_add(1, std::memory_order_release);
    if (caller_waits_) ready_.notify_one();
  }
}

}  // namespace host::mp3kit
