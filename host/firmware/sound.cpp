// The wave player. A play call takes the image's blocks over into the
// player's own 32768-byte ring (a buffer of the firmware, not a block of the
// program's heap) and plays them: an image with a full ring of data plays
// on in a circle until the next play call, a shorter one plays its blocks
// once and falls silent. Each block is taken as it stands when it starts
// (and decoded from that copy, unless nobody listens: no capture, no tap,
// no device), so whatever the program wrote into the ring before the player
// got there is heard, and the state record's playing address moves block by
// block.
//
// Two things can drive the core, and only one at a time: the emulated clock
// (wave_clock, headless) or the sound device (wave_render, with a window).
// One lock guards the core, the capture and the tap, since the device calls
// in from its own thread; the tap runs under it.
//
// For the tests' sake the player notes blocks that start while they hold
// nothing but the fill pattern of new memory (the program never wrote them)
// and ring blocks that start exactly as they were at the last pass (stale,
// unless the program wrote the same bytes again, as silence may).
#include "host/firmware/sound.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "firmware/sound.h"
#include "host/firmware/fault.h"
#include "host/firmware/firmware.h"
#include "host/firmware/guest.h"
#include "host/firmware/heap.h"
#include "host/firmware/ima_decode.h"
#include "host/firmware/kernel.h"
#include "host/firmware/memory.h"
#include "host/firmware/output_file.h"
#include "host/firmware/sndfile_library.h"
#include "host/firmware/trace.h"

namespace host::fw {
namespace {

constexpr std::size_t kRingBytes = 32768;
constexpr std::size_t kRingBlocks = kRingBytes / kImaBlockBytes;
constexpr int32_t kFullVolume = 4;
constexpr uint32_t kMaxRate = 384000;
// The capture's rate until the first sound tells the real one.
constexpr uint32_t kProvisionalRate = 16000;
// The most samples rendered at a time while the clock drives the player.
constexpr std::size_t kChunk = 65536;
constexpr std::size_t kCaptureBuffer = 65536;  // samples gathered per write of the capture
constexpr int64_t kMicrosPerSecond = 1'000'000;

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// What a play call hands over.
struct Image {
  uint32_t rate;
  std::span<const uint8_t> data;  // the data chunk, as far as the image holds it
};

[[noreturn]] void bad_image(const void* image, const std::string& why) {
  fault(std::string(service_label(Service::play_mem)) + ": the image " + describe(image) + " " +
        why);
}

// The image as a mono IMA ADPCM WAVE sound of 256-byte blocks of 505
// samples. Its sizes need not be true: the data run to the image's end.
Image parse_image(const void* image, uint32_t size) {
  if (!image) fault(std::string(service_label(Service::play_mem)) + ": no image");
  check_span(image, size, service_label(Service::play_mem));
  const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(image), size);
  if (size < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    bad_image(image, "is no RIFF WAVE sound");
  }
  std::optional<uint32_t> rate;
  for (std::size_t at = 12; at + 8 <= size;) {
    const uint8_t* chunk = bytes.data() + at;
    const std::size_t length = le32(chunk + 4);
    const std::size_t body = at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 20 || body + 20 > size) bad_image(image, "has a short format chunk");
      const uint8_t* f = bytes.data() + body;
      if (le16(f) != 0x0011 || le16(f + 2) != 1 || le16(f + 12) != kImaBlockBytes ||
          le16(f + 18) != kImaBlockSamples) {
        bad_image(image, "is no mono IMA ADPCM sound of 256-byte blocks of 505 samples");
      }
      rate = le32(f + 4);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!rate) bad_image(image, "has its data before its format");
      if (*rate == 0 || *rate > kMaxRate) {
        bad_image(image, "has a sample rate of " + std::to_string(*rate) + " Hz");
      }
      return {*rate, bytes.subspan(body, std::min<std::size_t>(length, size - body))};
    }
    at = body + length + (length & 1);
  }
  bad_image(image, "has no data chunk");
}

// The player's core: ring, decoding, position, volume. Whoever drives it
// asks for the next samples.
class WaveCore {
 public:
  WaveCore() { reset(); }

  // The ring and the state record: the core's own, or (with an image) the
  // guest memory the emulator placed them in, the record in its 32-bit
  // layout at `state`.
  void place(uint8_t* ring, uint8_t* state) {
    ring_ = ring ? ring : own_ring_.data();
    guest_state_ = ring ? state : nullptr;
  }

  void reset() {
    record_ = WavePlayer{};
    std::fill_n(ring_, kRingBytes, uint8_t{0});
    playing_ = ring_;
    publish();
    if (guest_state_) {
      write_pointer(guest_state_ + 0x20, ring_ + kRingBytes);
    } else {
      record_.state.ring_end = ring_ + kRingBytes;
    }
    active_ = false;
    looping_ = false;
    rate_ = 0;
    volume_ = kFullVolume;
    played_ = 0;
    blocks_started_ = 0;
    pattern_blocks_ = 0;
    unchanged_blocks_ = 0;
    quiet_blocks_ = 0;
    ring_starts_ = 0;
  }

  void start(const Image& image) {
    looping_ = image.data.size() >= kRingBytes;
    if (looping_) ++ring_starts_;
    once_blocks_ = looping_ ? 0 : image.data.size() / kImaBlockBytes;
    const std::size_t taken = looping_ ? kRingBytes : once_blocks_ * kImaBlockBytes;
    std::copy_n(image.data.begin(), taken, ring_);
    rate_ = image.rate;
    next_ = 0;
    current_ = -1;
    seen_.reset();
    active_ = looping_ || once_blocks_ > 0;
    playing_ = ring_;
    publish();
  }

  // Shows the block playing in the state record. The record belongs to the
  // firmware thread (the player's tick reads it without a lock), so a sound
  // device moving the position on its own thread only notes it, and the
  // clock publishes it before the next event.
  void publish() {
    if (guest_state_) {
      write_pointer(guest_state_ + 0x1C, playing_);
    } else {
      record_.state.playing = playing_;
    }
  }

  // The next out.size() samples; silence past the end of a one-shot sound.
  std::size_t render(std::span<int16_t> out) { return play(out.size(), out.data()); }

  // Plays the next `count` samples to no one: the blocks start as they
  // would, moving the position and the notes on, but nothing is decoded.
  std::size_t pass(std::size_t count) { return play(count, nullptr); }

  // Levels outside 0..4 (a damaged setting) play at the nearer end.
  void set_volume(int32_t level) { volume_ = std::clamp(level, 0, kFullVolume); }

  bool active() const { return active_; }
  uint32_t rate() const { return rate_; }
  int64_t position() const { return next_; }  // samples played of the sound
  WaveState* state() { return &record_.state; }

  WaveStatus status() const {
    return {active_,       looping_,        rate_,           volume_,
            played_,       blocks_started_, pattern_blocks_, unchanged_blocks_,
            quiet_blocks_, ring_starts_};
  }

 private:
  // Plays the next `count` samples into `out`, or to no one without `out`.
  std::size_t play(std::size_t count, int16_t* out) {
    std::size_t done = 0;
    while (done < count && active_) {
      const int64_t block = next_ / static_cast<int64_t>(kImaBlockSamples);
      if (block != current_) {
        if (!looping_ && block >= static_cast<int64_t>(once_blocks_)) {
          active_ = false;
          break;
        }
        begin_block(static_cast<std::size_t>(block) % kRingBlocks);
        current_ = block;
      }
      const auto within = static_cast<std::size_t>(next_ % static_cast<int64_t>(kImaBlockSamples));
      const std::size_t n = std::min(kImaBlockSamples - within, count - done);
      if (out) {
        const ImaSamples& samples = decoded();
        if (volume_ == kFullVolume) {
          std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(within), n, out + done);
        } else {
          for (std::size_t i = 0; i < n; ++i) {
            out[done + i] = static_cast<int16_t>(samples[within + i] * volume_ / kFullVolume);
          }
        }
      }
      done += n;
      next_ += static_cast<int64_t>(n);
    }
    // A one-shot sound has ended with its last sample.
    if (active_ && !looping_ && next_ >= static_cast<int64_t>(once_blocks_ * kImaBlockSamples)) {
      active_ = false;
    }
    if (out) std::fill(out + done, out + count, int16_t{0});
    played_ += static_cast<int64_t>(done);
    return done;
  }

  void begin_block(std::size_t slot) {
    const uint8_t* bytes = ring_ + slot * kImaBlockBytes;
    ++blocks_started_;
    if (std::all_of(bytes, bytes + kImaBlockBytes, [](uint8_t b) { return b == kFreshByte; })) {
      ++pattern_blocks_;
    }
    uint8_t* last = last_pass_.data() + slot * kImaBlockBytes;
    if (looping_ && seen_[slot] && std::memcmp(last, bytes, kImaBlockBytes) == 0) {
      ++unchanged_blocks_;
    }
    std::memcpy(last, bytes, kImaBlockBytes);
    quiet_blocks_ = silent(bytes) ? quiet_blocks_ + 1 : 0;
    seen_[slot] = true;
    slot_ = slot;
    decoded_ = false;
    playing_ = bytes;
  }

  // A block that codes nothing but zeros: its first sample 0, the smallest
  // step, and every code 0 (which at that step adds nothing), as the coder
  // makes of silence once its step has come down.
  static bool silent(const uint8_t* bytes) {
    return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 &&
           std::all_of(bytes + 4, bytes + kImaBlockBytes, [](uint8_t b) { return b == 0; });
  }

  // The samples of the block playing, decoded from the bytes it started
  // with (kept in last_pass_), the first time someone listens to it.
  const ImaSamples& decoded() {
    if (!decoded_) {
      samples_ =
          ima_decode_block(ImaBlock(last_pass_.data() + slot_ * kImaBlockBytes, kImaBlockBytes));
      decoded_ = true;
    }
    return samples_;
  }

  WavePlayer record_{};
  const uint8_t* playing_ = nullptr;  // the block playing, as the record will show it
  std::array<uint8_t, kRingBytes> own_ring_{};
  uint8_t* ring_ = own_ring_.data();
  uint8_t* guest_state_ = nullptr;               // the guest's state record, or null for record_
  std::array<uint8_t, kRingBytes> last_pass_{};  // each slot as it last started
  std::bitset<kRingBlocks> seen_;                // slots started in this sound
  ImaSamples samples_{};                         // the block being played, once decoded
  std::size_t slot_ = 0;                         // its slot in the ring
  bool decoded_ = false;                         // samples_ holds it
  bool active_ = false;
  bool looping_ = false;
  std::size_t once_blocks_ = 0;  // blocks of a one-shot sound
  uint32_t rate_ = 0;
  int32_t volume_ = kFullVolume;
  int64_t next_ = 0;      // the sound's next sample
  int64_t current_ = -1;  // the sound's block playing
  int64_t played_ = 0;
  int64_t blocks_started_ = 0;
  int64_t pattern_blocks_ = 0;
  int64_t unchanged_blocks_ = 0;
  int64_t quiet_blocks_ = 0;
  int64_t ring_starts_ = 0;
};

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sndfile().close(file); }
};

// The capture: FILE, then FILE-2, FILE-3, ... at each change of rate. A file
// that has no samples yet is opened again at the new rate instead. Samples
// are gathered and written kCaptureBuffer at a time: the clock hands them
// over a tick's worth at a time, a few hundred, and one write each cost
// more than the samples. flush() writes what is gathered; the run does so
// at its end (flush_audio_out), where a failure is still reported. Nothing
// here throws once the first file is open: writes run on the sound
// device's thread too, so a failure is returned for the caller to hand on.
class Capture {
 public:
  Capture(std::filesystem::path base, uint32_t rate) : base_(std::move(base)) {
    pending_.reserve(kCaptureBuffer);
    open(rate);
  }
  // Whatever is still gathered when a run ends early, as far as it goes.
  ~Capture() {
    if (file_ && !pending_.empty()) {
      sndfile().write_short(file_.get(), pending_.data(), static_cast<sf_count_t>(pending_.size()));
    }
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Why the samples could not be written, or nothing.
  std::optional<std::string> write(std::span<const int16_t> samples, uint32_t rate) {
    if (rate != rate_) {
      if (auto why = flush()) return why;
      if (written_ > 0) ++index_;
      try {
        open(rate);
      } catch (const std::exception& error) {
        return error.what();
      }
    }
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    written_ += static_cast<sf_count_t>(samples.size());
    if (pending_.size() >= kCaptureBuffer) return flush();
    return std::nullopt;
  }

  // Writes what is gathered; why it could not be written, or nothing.
  std::optional<std::string> flush() {
    const auto count = static_cast<sf_count_t>(pending_.size());
    if (count == 0) return std::nullopt;
    errno = 0;
    const sf_count_t wrote = sndfile().write_short(file_.get(), pending_.data(), count);
    pending_.clear();
    if (wrote != count)
      return failure(errno != 0 ? std::strerror(errno) : sndfile().strerror(file_.get()));
    return std::nullopt;
  }

 private:
  std::filesystem::path name() const {
    if (index_ == 1) return base_;
    return base_.parent_path() /
           (base_.stem().string() + "-" + std::to_string(index_) + base_.extension().string());
  }

  std::string failure(const std::string& why) const {
    return "cannot write the audio capture " + name().string() + ": " + why;
  }

  // Opens the file of the current index. Throws OutputRefused for a name no
  // output may take, Stop (a lost output) when it cannot be written.
  void open(uint32_t rate) {
    file_.reset();
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    int fd = -1;
    try {
      fd = open_output(name(), "the audio capture");
    } catch (const std::system_error& error) {
      throw Stop(StopCause::output, error.what());
    }
    errno = 0;
    // A failed open has closed fd already: closing it again could shut a
    // descriptor that another thread (a rip's worker) has just opened.
    file_.reset(sndfile().open_fd(fd, SFM_WRITE, &info, SF_TRUE));
    if (!file_) {
      const std::string why = errno != 0 ? std::strerror(errno) : sndfile().strerror(nullptr);
      throw Stop(StopCause::output, failure(why));
    }
    rate_ = rate;
    written_ = 0;
  }

  std::filesystem::path base_;
  int index_ = 1;
  uint32_t rate_ = 0;
  sf_count_t written_ = 0;
  std::vector<int16_t> pending_;  // taken, not yet written
  std::unique_ptr<SNDFILE, SndfileCloser> file_;
};

struct Sound {
  std::mutex mutex;
  WaveCore core;
  int64_t start_us = 0;  // clock time at which the sound started
  bool device = false;
  std::optional<Capture> capture;
  WaveTap tap;
  std::vector<int16_t> scratch = std::vector<int16_t>(kChunk);
};

Sound sound;
WaveState* state_word = sound.core.state();

// Hands played samples to the tap and the capture (lock held). A capture
// that cannot be written is closed, and the run asked to stop: the firmware
// thread then ends it as at power-off, whichever thread played.
void emit(std::span<const int16_t> samples) {
  if (samples.empty()) return;
  if (sound.tap) sound.tap(samples, sound.core.rate());
  if (!sound.capture) return;
  if (auto why = sound.capture->write(samples, sound.core.rate())) {
    sound.capture.reset();
    request_stop(Stop(StopCause::output, *why));
  }
}

// Plays what the clock owes up to `now` (lock held).
void play_until(int64_t now) {
  if (sound.device || !sound.core.active()) return;
  const int64_t target = (now - sound.start_us) * sound.core.rate() / kMicrosPerSecond;
  int64_t owed = target - sound.core.position();
  // With no capture and no tap nobody hears the samples: the blocks only
  // need to start on time.
  if (!sound.capture && !sound.tap) {
    if (owed > 0) sound.core.pass(static_cast<std::size_t>(owed));
    return;
  }
  while (owed > 0 && sound.core.active()) {
    const auto n = static_cast<std::size_t>(std::min<int64_t>(owed, kChunk));
    const std::size_t got = sound.core.render(std::span(sound.scratch).first(n));
    emit(std::span(sound.scratch).first(got));
    owed -= static_cast<int64_t>(n);
  }
}

}  // namespace

void set_wave_memory(uint8_t* ring, uint8_t* state) {
  std::lock_guard lock(sound.mutex);
  sound.core.place(ring, state);
  sound.core.reset();
}

void reset_sound(const Config&) {
  std::lock_guard lock(sound.mutex);
  sound.core.reset();
  sound.start_us = 0;
  sound.device = false;
  state_word = sound.core.state();
}

void wave_clock(int64_t now_us) {
  std::lock_guard lock(sound.mutex);
  play_until(now_us);
  sound.core.publish();
}

bool wave_playing() {
  std::lock_guard lock(sound.mutex);
  return sound.core.active();
}

void set_audio_out(const std::filesystem::path& path) {
  std::lock_guard lock(sound.mutex);
  sound.capture.reset();
  if (path.empty()) return;
  const uint32_t rate = sound.core.active() ? sound.core.rate() : kProvisionalRate;
  sound.capture.emplace(path, rate);
}

void flush_audio_out() {
  std::lock_guard lock(sound.mutex);
  if (!sound.capture) return;
  if (auto why = sound.capture->flush()) {
    sound.capture.reset();
    throw Stop(StopCause::output, *why);
  }
}

void set_wave_tap(WaveTap tap) {
  std::lock_guard lock(sound.mutex);
  sound.tap = std::move(tap);
}

void set_wave_device(bool on) {
  std::lock_guard lock(sound.mutex);
  if (sound.device == on) return;
  sound.device = on;
  // Back on the clock: the start moves so that the time elapsed from it
  // holds exactly the samples played so far, rounded up.
  const int64_t rate = std::max<int64_t>(sound.core.rate(), 1);
  if (!on) {
    sound.start_us = now_us() - (sound.core.position() * kMicrosPerSecond + rate - 1) / rate;
  }
}

std::size_t wave_render(std::span<int16_t> out) {
  std::lock_guard lock(sound.mutex);
  const std::size_t got = sound.core.render(out);
  emit(out.first(got));
  return got;
}

WaveStatus wave_status() {
  std::lock_guard lock(sound.mutex);
  return sound.core.status();
}

}  // namespace host::fw

extern "C" WaveState** fw_wave_state_word() {
  return &host::fw::state_word;
}

extern "C" void fw_play_mem(int32_t kind, const void* image, uint32_t size, uint32_t flags,
                            int32_t a, int32_t b) {
  using namespace host::fw;
  trace(Service::play_mem,
        {int64_t{kind}, Ptr{image}, int64_t{size}, int64_t{flags}, int64_t{a}, int64_t{b}});
  std::lock_guard lock(sound.mutex);
  // The sound that plays now is heard up to this moment, then replaced.
  play_until(now_us());
  sound.core.start(parse_image(image, size));
  sound.start_us = now_us();
}

extern "C" void fw_volume(int32_t level) {
  using namespace host::fw;
  trace(Service::volume, {int64_t{level}});
  std::lock_guard lock(sound.mutex);
  // What has played so far keeps the old level.
  play_until(now_us());
  sound.core.set_volume(level);
}
