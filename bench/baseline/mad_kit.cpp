// The decoder kit's four operations (mp3kit/mp3dec.h) on Debian's armel
// libmad, for the bench's baseline image only: the bench links the shipped
// image's player objects with this adapter and libmad.a into a second image
// (scripts/baseline-image), so that the emulator counts a well-known
// fixed-point decoder doing the player's decoding. Nothing here is shipped.
//
// The contracts are the host kit's: the adapter reads each frame header
// itself, so it knows the frame's length before libmad sees it, consumes
// exactly that frame, rejects a header that is not Layer III (consuming
// nothing), hands out one frame of zeros after any failure past an accepted
// header, and writes the right value of a two-channel frame as a copy of
// the left one before it.
//
// libmad is fed one frame at a time, copied with the first bytes after it:
// libmad reads the next frame's header there (to confirm the frame and to
// learn a free-format length) and the start of its side information (it
// keeps of this frame's main data only what the next frame's
// main_data_begin asks for), and it reads a few guard bytes past that.
// Where no header of the same stream follows (the last frame, junk), a copy
// of the frame's own header stands there instead, with zeros after it, so
// that libmad decodes the frame and keeps nothing of it. libmad's bit
// reservoir lives in its own stream state, from one call to the next.
//
// With PLINKOR_BASELINE_LEFT_ONLY the synthesis runs for channel 0 alone:
// after the frame's decoding (both channels, stereo processing and the
// transforms), its header is made to say one channel, which is what the
// synthesis reads to know how many channels to make.
//
// The instance is static: the kit API has no release, and the firmware
// reports every block still held when the program ends.
#include <mad.h>

#include "mp3kit/mp3dec.h"

namespace {

constexpr int32_t kErrTooFewBytes = -1;  // the input ends inside the frame
constexpr int32_t kErrBadHeader = -3;    // rejected: nothing consumed
constexpr int32_t kErrFrameData = -4;    // libmad could not decode the frame
constexpr int32_t kErrNullArgument = -5;

constexpr int32_t kHeaderBytes = 4;
// The longest frame there is (free format at 640 kbit/s and 32 kHz, padded),
// and how far a free-format frame is searched for its successor.
constexpr int32_t kMaxFrameBytes = 2881;
// What libmad is given after the frame: the next header, its CRC, the
// longest side information and the guard.
constexpr int32_t kTailBytes = 4 + 2 + 32 + MAD_BUFFER_GUARD;

struct Header {
  int32_t version;        // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  int32_t bitrate_index;  // 0 is free format
  int32_t sample_rate_index;
  int32_t padding;   // 0 or 1
  int32_t channels;  // 1 or 2
  int32_t crc;       // 1: two CRC bytes follow the header
};

constexpr int32_t kMpeg1Rates[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                     112, 128, 160, 192, 224, 256, 320};
constexpr int32_t kMpeg2Rates[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr int32_t kSampleRates[3][3] = {
    {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

int32_t SampleRate(const Header& h) {
  return kSampleRates[h.version][h.sample_rate_index];
}
int32_t BitRate(const Header& h) {
  return (h.version == 0 ? kMpeg1Rates : kMpeg2Rates)[h.bitrate_index] * 1000;
}
int32_t SamplesPerChannel(const Header& h) {
  return h.version == 0 ? 1152 : 576;
}
// Bytes per frame of `bit_rate`, without padding: 1152 samples of 1/8 byte
// each per bit/s for MPEG-1, half that otherwise.
int32_t SlotBytes(const Header& h, int32_t bit_rate) {
  const int64_t per_rate = h.version == 0 ? 144 : 72;
  return static_cast<int32_t>(per_rate * bit_rate / SampleRate(h));
}
// Header, CRC and side information: the shortest frame there can be.
int32_t SideBytes(const Header& h) {
  const int32_t side = h.version == 0 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
  return kHeaderBytes + 2 * h.crc + side;
}

// The Layer III header at `p` (at least kHeaderBytes bytes), if it is one.
bool ParseHeader(const uint8_t* p, Header* h) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int32_t version_bits = (p[1] >> 3) & 3;
  const int32_t layer_bits = (p[1] >> 1) & 3;
  h->bitrate_index = p[2] >> 4;
  h->sample_rate_index = (p[2] >> 2) & 3;
  if (version_bits == 1 || layer_bits != 1 || h->bitrate_index == 15 || h->sample_rate_index == 3) {
    return false;
  }
  h->version = version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2;
  h->padding = (p[2] >> 1) & 1;
  h->channels = (p[3] >> 6) == 3 ? 1 : 2;
  h->crc = (p[1] & 1) == 0 ? 1 : 0;
  return true;
}

// Same version, layer and sample rate: the fields a stream keeps.
bool SameStream(const uint8_t* a, const uint8_t* b) {
  return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
}

struct Instance {
  bool open = false;  // the libmad states below have been set up
  mad_stream stream;
  mad_frame frame;
  mad_synth synth;
  MP3FrameInfo info;
  int32_t free_length;  // a free-format frame length learnt, without padding; 0 if none
  uint8_t free_header[kHeaderBytes];
  // One frame for libmad: the frame and what follows it.
  uint8_t feed[kMaxFrameBytes + kTailBytes];
};

Instance instance;

// The distance from the free-format frame at `in` to the next header of the
// same stream, confirmed by the one after it where the bytes reach; 0 when
// none lies within reach.
int32_t FindFreeLength(const uint8_t* in, int32_t available, const Header& h) {
  const int32_t last =
      available < kMaxFrameBytes + kHeaderBytes ? available : kMaxFrameBytes + kHeaderBytes;
  auto follows = [&](int32_t at) {
    Header next;
    return at + kHeaderBytes <= available && ParseHeader(in + at, &next) &&
           next.bitrate_index == 0 && SameStream(in, in + at);
  };
  for (int32_t d = SideBytes(h); d + kHeaderBytes <= last; ++d) {
    if (!follows(d)) continue;
    Header next;
    ParseHeader(in + d, &next);
    const int32_t then = d + (d - h.padding) + next.padding;
    if (then + kHeaderBytes <= available && !follows(then)) continue;
    return d;
  }
  return 0;
}

// The frame's length in bytes, or 0 when it cannot be told.
int32_t FrameLength(const Header& h, const uint8_t* in, int32_t available, bool whole_input) {
  if (h.bitrate_index != 0) return SlotBytes(h, BitRate(h)) + h.padding;
  if (whole_input) return available >= SideBytes(h) ? available : 0;
  if (instance.free_length != 0 && SameStream(instance.free_header, in)) {
    return instance.free_length + h.padding;
  }
  const int32_t found = FindFreeLength(in, available, h);
  if (found == 0) return 0;
  instance.free_length = found - h.padding;
  for (int32_t i = 0; i < kHeaderBytes; ++i) instance.free_header[i] = in[i];
  return found;
}

void Accept(const Header& h, int32_t length) {
  int32_t bit_rate = BitRate(h);
  if (bit_rate == 0) {
    const int64_t slots = length - h.padding;
    bit_rate = static_cast<int32_t>(slots * SampleRate(h) / (h.version == 0 ? 144 : 72));
  }
  instance.info.bit_rate = bit_rate;
  instance.info.channels = h.channels;
  instance.info.sample_rate = SampleRate(h);
  instance.info.bits_per_sample = 16;
  instance.info.output_samples = SamplesPerChannel(h) * h.channels;
  instance.info.layer = 3;
  instance.info.version = h.version;
}

int32_t Silence(int32_t result, int16_t* output, int32_t values) {
  for (int32_t i = 0; i < values; ++i) output[i] = 0;
  return result;
}

// libmad's sample (MAD_F_FRACBITS fraction bits, full scale at MAD_F_ONE)
// as a 16-bit one, rounded to nearest and clipped.
int16_t ToSample(mad_fixed_t value) {
  constexpr int kShift = MAD_F_FRACBITS - 15;
  value += mad_fixed_t{1} << (kShift - 1);
  if (value >= MAD_F_ONE) return 32767;
  if (value < -MAD_F_ONE) return -32768;
  return static_cast<int16_t>(value >> kShift);
}

// Runs libmad over the frame of `length` bytes at `in`, `available` bytes
// from the end of the input; its left channel goes to `output`, spread
// over both slots of a two-channel frame.
int32_t RunLibrary(const uint8_t* in, int32_t length, int32_t available, int16_t* output,
                   int32_t samples, int32_t channels) {
  uint8_t* feed = instance.feed;
  for (int32_t i = 0; i < length; ++i) feed[i] = in[i];
  const uint8_t* next = in + length;
  int32_t after = available - length;
  Header h;
  if (after < kHeaderBytes || !ParseHeader(next, &h) || !SameStream(in, next)) {
    next = in;
    after = kHeaderBytes;
  }
  if (after > kTailBytes) after = kTailBytes;
  for (int32_t i = 0; i < after; ++i) feed[length + i] = next[i];
  for (int32_t i = after; i < kTailBytes; ++i) feed[length + i] = 0;
  mad_stream_buffer(&instance.stream, feed, static_cast<unsigned long>(length + kTailBytes));
  if (mad_frame_decode(&instance.frame, &instance.stream) != 0) return kErrFrameData;
  if (instance.stream.next_frame != feed + length) return kErrFrameData;
#ifdef PLINKOR_BASELINE_LEFT_ONLY
  instance.frame.header.mode = MAD_MODE_SINGLE_CHANNEL;
#endif
  mad_synth_frame(&instance.synth, &instance.frame);
  const mad_pcm& pcm = instance.synth.pcm;
  if (pcm.length != samples) return kErrFrameData;
  const mad_fixed_t* left = pcm.samples[0];
  if (channels == 1) {
    for (int32_t i = 0; i < samples; ++i) output[i] = ToSample(left[i]);
  } else {
    for (int32_t i = 0; i < samples; ++i) {
      const int16_t sample = ToSample(left[i]);
      output[2 * i] = sample;
      output[2 * i + 1] = sample;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

HMP3Decoder xmp3_AllocateBuffers() {
  if (instance.open) {
    mad_synth_finish(&instance.synth);
    mad_frame_finish(&instance.frame);
    mad_stream_finish(&instance.stream);
  }
  mad_stream_init(&instance.stream);
  mad_stream_options(&instance.stream, MAD_OPTION_IGNORECRC);
  mad_frame_init(&instance.frame);
  mad_synth_init(&instance.synth);
  instance.open = true;
  instance.info = MP3FrameInfo{};
  instance.free_length = 0;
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
  if (decoder != &instance || !instance.open || input == nullptr || *input == nullptr ||
      bytes_left == nullptr || output == nullptr) {
    return kErrNullArgument;
  }
  const uint8_t* in = *input;
  const int32_t available = *bytes_left > 0 ? *bytes_left : 0;
  Header h;
  if (available < kHeaderBytes || !ParseHeader(in, &h)) return kErrBadHeader;
  const int32_t length = FrameLength(h, in, available, use_size != 0);
  if (length == 0 || length > kMaxFrameBytes) return kErrBadHeader;

  Accept(h, length);
  const int32_t samples = SamplesPerChannel(h);
  const int32_t values = samples * h.channels;
  const int32_t taken = length < available ? length : available;
  *input += taken;
  *bytes_left -= taken;
  if (taken < length) return Silence(kErrTooFewBytes, output, values);
  const int32_t result = RunLibrary(in, length, available, output, samples, h.channels);
  if (result != 0) return Silence(result, output, values);
  return 0;
}

void MP3GetLastFrameInfo(HMP3Decoder decoder, MP3FrameInfo* info) {
  if (info == nullptr) return;
  *info = decoder == &instance ? instance.info : MP3FrameInfo{};
}

}  // extern "C"
