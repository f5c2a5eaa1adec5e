// The track source: the MPEG audio Layer III file named by `filename` as a
// stream of left-channel samples at the track's own rate. The file is read
// through the 32 KiB input buffer MP3Buf; the decoder kit finds and decodes
// one frame at a time into framebuf; a whole second is gathered into
// Wavebuf at once, and GetSound hands it out one sample per call. The first
// refill begins with one frame's worth of silence, because framepos starts
// at 0 over the zero-filled framebuf.
//
// What real files hold, and how the source copes:
// - A leading ID3v2 tag is skipped before the first sync search, on both
//   opens, so a tag larger than the input buffer (a cover picture) does not
//   hide the audio behind it.
// - The track's format comes from its first frame, and a frame counts as the
//   first only where a header of the same version, layer and sample rate
//   follows it at its length, or the file ends there. Any other sync word is
//   stepped past by one byte, so a picture's bytes never fix the format and
//   no sync word is tried forever. The stream then starts at that frame.
// - A sync word whose header the kit rejects is stepped past in the same way
//   while the track plays; a stretch without any sync word is read through
//   until the file really ends, and only then does the track end.
// - framebuf has room for the largest frame there is, so a later frame of
//   another shape never overruns it: a frame that differs only in its channel
//   count plays as its left channel, any other shape as silence.
// - The last, partial second is handed out too: the track ends (PlayMp3 0)
//   with the last sample the stream decoded, not with the refill that found
//   the end.
#include "playback/track_source.h"

#include "firmware/files.h"
#include "firmware/memory.h"
#include "mp3kit/mp3dec.h"
#include "playback/first_frame.h"
#include "shell/state.h"

namespace {

// Two samples as one word, the first in its low half, for moving runs of
// them a word at a time (the handset and the host are little-endian).
using SamplePair [[gnu::may_alias]] = uint32_t;
constexpr bool kWordsHold2Samples = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

constexpr int32_t kInputSize = 32768;  // MP3Buf
constexpr int32_t kLowWater = 3880;    // refill below this: more than the largest frame
constexpr uint32_t kProbeSize = 16384;
constexpr uint32_t kMaxFrameValues = 1152 * 2;  // an MPEG-1 stereo frame
constexpr uint32_t kSampleBytes = 2;

// Moves mp3handle past the ID3v2 tags at the start of the file and returns
// the file offset of the first byte after them. MP3Buf is scratch here.
int32_t SkipTags() {
  int32_t at = 0;
  for (;;) {
    const int32_t got = fw_read(mp3handle, MP3Buf, kTagHeaderSize, &err);
    const uint32_t size = got == static_cast<int32_t>(kTagHeaderSize) ? TagSize(MP3Buf) : 0;
    // A tag that claims more than a file offset can hold ends the search.
    if (size == 0 || size > static_cast<uint32_t>(0x7FFFFFFF - at)) break;
    at += static_cast<int32_t>(size);
    fw_seek(mp3handle, at, 0, &err, &err);
  }
  fw_seek(mp3handle, at, 0, &err, &err);
  return at;
}

// The track's first frame in MP3Buf, probed into a scratch buffer; null if
// the buffer holds none.
uint8_t* ProbeFirstFrame(int8_t whole) {
  auto* probe = static_cast<int16_t*>(fw_alloc(kProbeSize));
  uint8_t* first = FindFirstFrame(&MP3DEC, &MP3Bufpos, &bytesLeft, probe, whole);
  fw_free(probe);
  return first;
}

// Keeps reading through a stretch without a sync word. The stretch's last
// byte stays, as it may begin a sync word. 0 once the file has no more.
int8_t ReadOn() {
  if (endoffile != 0) return 0;
  const int32_t keep = bytesLeft > 0 ? 1 : 0;
  if (bytesLeft > 0) MP3Bufpos = MP3Bufpos + (bytesLeft - keep);
  bytesLeft = keep;
  ReadMp3File();
  return bytesLeft > keep ? 1 : 0;
}

// Brings a frame of another shape than the track's to the track's shape.
void FitFrame(const MP3FrameInfo& info) {
  const auto values = static_cast<uint32_t>(info.output_samples);
  if (values == samplesize && info.channels == channels) return;
  const uint32_t length = samplesize / static_cast<uint32_t>(channels);  // per channel
  if (info.channels == 2 && channels == 1 && values == 2 * length) {
    for (uint32_t i = 0; i < length; ++i) framebuf[i] = framebuf[2 * i];
  } else if (info.channels == 1 && channels == 2 && values == length) {
    // Backwards, so that no value is overwritten before it has moved.
    for (uint32_t i = length; i-- > 1;) framebuf[2 * i] = framebuf[i];
  } else {
    fw_zero(framebuf, samplesize * kSampleBytes);
  }
}

// Decodes the stream's next frame into framebuf; 0 once the file holds none.
int8_t NextFrame() {
  for (;;) {
    offset = MP3FindSyncWord(MP3Bufpos, bytesLeft);
    if (offset < 0) {
      if (ReadOn() == 0) return 0;
      continue;
    }
    MP3Bufpos = MP3Bufpos + offset;
    bytesLeft = bytesLeft - offset;
    // Skipped bytes may have left less than a whole frame in the buffer.
    if (bytesLeft < kLowWater) ReadMp3File();
    const uint8_t* start = MP3Bufpos;
    err = MP3Decode(MP3DEC, &MP3Bufpos, &bytesLeft, framebuf, 0);
    if (MP3Bufpos == start) {
      // A header the kit rejects is left where it is: step past it.
      MP3Bufpos = MP3Bufpos + 1;
      bytesLeft = bytesLeft - 1;
      continue;
    }
    if (bytesLeft < kLowWater) ReadMp3File();
    MP3FrameInfo info;
    MP3GetLastFrameInfo(MP3DEC, &info);
    FitFrame(info);
    return 1;
  }
}

// The left values of `count` stereo pairs into `to`: each the low half of
// its pair's word. Out of line, so that its loop has the registers to
// itself.
[[gnu::noinline]] void TakeLeft(int16_t* to, const SamplePair* pairs, uint32_t count) {
  int16_t* const quads_end = to + (count & ~3u);
  while (to != quads_end) {
    const uint32_t a = pairs[0];
    const uint32_t b = pairs[1];
    const uint32_t c = pairs[2];
    const uint32_t d = pairs[3];
    pairs += 4;
    to[0] = static_cast<int16_t>(a);
    to[1] = static_cast<int16_t>(b);
    to[2] = static_cast<int16_t>(c);
    to[3] = static_cast<int16_t>(d);
    to += 4;
  }
  for (uint32_t k = 0; k < (count & 3u); ++k) to[k] = static_cast<int16_t>(pairs[k]);
}

// Copies into Wavebuf from `at` on the left-channel values of framebuf from
// framepos on, up to the frame's end or the store's, whichever comes first.
// Returns the samples copied; framepos moves past them.
uint32_t TakeFromFrame(uint32_t at) {
  const auto step = static_cast<uint32_t>(channels);
  uint32_t count = (samplesize - framepos + step - 1) / step;
  if (count > samplerate - at) count = samplerate - at;
  const int16_t* from = framebuf + framepos;
  int16_t* to = Wavebuf + at;
  if (step == 1) {
    for (uint32_t k = 0; k < count; ++k) to[k] = from[k];
  } else if (step == 2 && kWordsHold2Samples && (reinterpret_cast<uintptr_t>(from) & 3) == 0) {
    TakeLeft(to, reinterpret_cast<const SamplePair*>(from), count);
  } else {
    for (uint32_t k = 0; k < count; ++k) to[k] = from[k * step];
  }
  framepos = framepos + count * step;
  return count;
}

// Gathers the next second of the stream into Wavebuf, or what is left of it.
// A frame used up is replaced at once, before the store's end is tested, so
// the next frame is fetched even when the store fills with the frame's last
// sample.
void FillStore() {
  uint32_t i = 0;
  while (i < samplerate) {
    i = i + TakeFromFrame(i);
    if (framepos >= samplesize) {
      framepos = 0;
      if (NextFrame() == 0) {
        storefill = i;
        drained = 1;
        return;
      }
    }
  }
  storefill = samplerate;
}

// The sample after samplepos at the edge of the store: the last one of a
// second (a refill follows on the next call), the first one after it, or the
// stream's very last, with which PlayMp3 drops to 0. Kept out of line, so
// that GetSound's usual path stays a few instructions that save no registers.
[[gnu::noinline]] int32_t EdgeSample() {
  samplepos = samplepos + 1;
  if (samplepos >= samplerate) {
    samplepos = samplepos - samplerate;
    FillStore();
  }
  const int32_t sample = Wavebuf[samplepos];
  if (drained != 0 && samplepos + 1 >= storefill) PlayMp3 = 0;
  return sample;
}

}  // namespace

void Mp3Init() {
  MP3Buf = nullptr;
  Wavebuf = nullptr;
  framebuf = nullptr;
  MP3Buf = static_cast<uint8_t*>(fw_alloc(static_cast<uint32_t>(kInputSize)));
  mp3handle = fw_open(filename, kOpenRead, kModeRead, &err);
  if (mp3handle == -1) {
    PlayMp3 = 0;
    return;
  }
  const int32_t datastart = SkipTags();
  bytesLeft = fw_read(mp3handle, MP3Buf, static_cast<uint32_t>(kInputSize), &err);
  const int8_t whole = bytesLeft < kInputSize ? 1 : 0;
  MP3DEC = xmp3_AllocateBuffers();
  MP3Bufpos = MP3Buf;
  const uint8_t* first = ProbeFirstFrame(whole);
  if (first == nullptr) {
    PlayMp3 = 0;
    return;
  }
  MP3GetLastFrameInfo(MP3DEC, &mp3FrameInfo);
  if (mp3FrameInfo.sample_rate == 0 || mp3FrameInfo.output_samples == 0) {
    PlayMp3 = 0;
    return;
  }
  framebuf = static_cast<int16_t*>(fw_alloc(kMaxFrameValues * kSampleBytes));
  fw_zero(framebuf, kMaxFrameValues * kSampleBytes);
  const auto rate = static_cast<uint32_t>(mp3FrameInfo.sample_rate);
  Wavebuf = static_cast<int16_t*>(fw_alloc(rate * kSampleBytes));
  fw_zero(Wavebuf, rate * kSampleBytes);

  framepos = 0;
  samplesize = static_cast<uint32_t>(mp3FrameInfo.output_samples);
  endoffile = 0;
  samplerate = rate;
  bytesLeft = 0;
  channels = static_cast<int8_t>(mp3FrameInfo.channels);
  samplepos = samplerate;
  PlayMp3 = 1;
  MP3Bufpos = MP3Buf;
  storefill = samplerate;
  drained = 0;

  // Decoding restarts from the file's first frame: the bytes before it are a
  // tag or junk that the search has already stepped over.
  const int32_t streamstart = datastart + static_cast<int32_t>(first - MP3Buf);
  fw_close(mp3handle, &err);
  mp3handle = fw_open(filename, kOpenRead, kModeRead, &err);
  fw_seek(mp3handle, streamstart, 0, &err, &err);
  ReadMp3File();
}

int32_t GetSound() {
  if (PlayMp3 == 0) return 0;
  // Every call but a few per second: storefill is samplerate until the store
  // in which the stream ends, so this tests the refill and the end at once.
  const uint32_t next = samplepos + 1;
  if (next + 1 < storefill) {
    samplepos = next;
    return Wavebuf[next];
  }
  return EdgeSample();
}

namespace {

// Copies `n` samples from `from` to `out` a word at a time, four words a
// turn: straight where both stand alike on a word boundary, else each word
// made of the halves of two neighbours. That last way reads the sample just
// before the run and the one just after it; both lie inside Wavebuf for
// every run that GetSounds copies.
[[gnu::noinline]] void CopySamples(int16_t* out, const int16_t* from, uint32_t n) {
  if (kWordsHold2Samples && n >= 8) {
    if ((reinterpret_cast<uintptr_t>(out) & 2) != 0) {
      *out++ = *from++;
      --n;
    }
    auto* to = reinterpret_cast<SamplePair*>(out);
    const uint32_t quads = n / 8;
    if ((reinterpret_cast<uintptr_t>(from) & 2) == 0) {
      const auto* in = reinterpret_cast<const SamplePair*>(from);
      for (uint32_t q = 0; q < quads; ++q) {
        const uint32_t a = in[0];
        const uint32_t b = in[1];
        const uint32_t c = in[2];
        const uint32_t d = in[3];
        in += 4;
        to[0] = a;
        to[1] = b;
        to[2] = c;
        to[3] = d;
        to += 4;
      }
    } else {
      // The word holding the sample before the run and its first.
      const auto* in = reinterpret_cast<const SamplePair*>(from - 1);
      uint32_t last = in[0];
      for (uint32_t q = 0; q < quads; ++q) {
        const uint32_t a = in[1];
        const uint32_t b = in[2];
        const uint32_t c = in[3];
        const uint32_t d = in[4];
        in += 4;
        to[0] = last >> 16 | a << 16;
        to[1] = a >> 16 | b << 16;
        to[2] = b >> 16 | c << 16;
        to[3] = c >> 16 | d << 16;
        last = d;
        to += 4;
      }
    }
    out += 8 * quads;
    from += 8 * quads;
    n -= 8 * quads;
  }
  for (uint32_t i = 0; i < n; ++i) out[i] = from[i];
}

}  // namespace

uint32_t GetSounds(int16_t* out, uint32_t count) {
  uint32_t delivered = 0;
  while (count > 0) {
    if (PlayMp3 == 0) {
      for (uint32_t i = 0; i < count; ++i) out[i] = 0;
      return delivered;
    }
    // GetSound's usual path serves samplepos + 1 while samplepos + 2 is
    // below storefill: that many calls in a row, then the edge.
    uint32_t run = storefill > samplepos + 2 ? storefill - samplepos - 2 : 0;
    if (run == 0) {
      *out++ = static_cast<int16_t>(EdgeSample());
      --count;
      ++delivered;
      continue;
    }
    if (run > count) run = count;
    CopySamples(out, Wavebuf + samplepos + 1, run);
    samplepos += run;
    out += run;
    count -= run;
    delivered += run;
  }
  return delivered;
}

const int16_t* GetRun(int16_t* scratch, uint32_t count) {
  // The run GetSounds would copy whole, as it reckons it.
  if (PlayMp3 != 0 && storefill > samplepos + 2 && storefill - samplepos - 2 >= count) {
    const int16_t* run = Wavebuf + samplepos + 1;
    samplepos += count;
    return run;
  }
  GetSounds(scratch, count);
  return scratch;
}

void ReadMp3File() {
  if (endoffile != 0) return;
  fw_copy(MP3Buf, MP3Bufpos, static_cast<uint32_t>(bytesLeft));
  const int32_t got =
      fw_read(mp3handle, MP3Buf + bytesLeft, static_cast<uint32_t>(kInputSize - bytesLeft), &err);
  if (got == 0) endoffile = 1;
  bytesLeft = bytesLeft + got;
  MP3Bufpos = MP3Buf;
}

void FreeMp3() {
  fw_close(mp3handle, &err);
  if (MP3Buf != nullptr) fw_free(MP3Buf);
  if (Wavebuf != nullptr) fw_free(Wavebuf);
  if (framebuf != nullptr) fw_free(framebuf);
}
