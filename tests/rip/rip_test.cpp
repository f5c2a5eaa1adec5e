// The rip: the dialog's keys, the file it leaves (its header, and what
// ffmpeg, libsndfile and the project's own decoder read from it, against the
// samples of the track source), the early stop, the guards around it, and the
// screen in each of its states. The player runs whole in the harness; the
// dialog is opened as the main menu's item does it (Playing 0, RipLen set).
#include "rip/rip.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "firmware/display.h"
#include "firmware/keys.h"
#include "firmware/timer.h"
#include "host/firmware/display.h"
#include "host/firmware/files.h"
#include "host/firmware/ima_decode.h"
#include "host/firmware/kernel.h"
#include "host/firmware/memory.h"
#include "host/firmware/trace.h"
#include "playback/output.h"
#include "playback/track_source.h"
#include "shell/entry.h"
#include "shell/state.h"
#include "tests/support/file_contents.h"
#include "tests/support/harness.h"
#include "tests/support/run_program.h"
#include "ui/key_dispatch.h"
#include "ui/player_screen.h"
#include "ui/rip_dialog.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;
using host::fw::DrawCall;
using plinkor::test::ShellQuoted;

constexpr size_t kHeader = 60;
constexpr size_t kUnitBytes = 8192;
constexpr size_t kBlockIn = 506;   // samples a block takes from the track
constexpr size_t kBlockOut = 505;  // samples a block codes
constexpr size_t kUnitBlocks = 32;

uint32_t Le(const std::vector<uint8_t>& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes.at(at + static_cast<size_t>(i));
  return value;
}

// ffmpeg's decode of a WAVE file as 16-bit samples.
std::vector<int16_t> FfmpegSamples(const fs::path& wav) {
  std::vector<int16_t> samples;
  FILE* pipe = popen(
      ("ffmpeg -v error -i " + ShellQuoted(wav) + " -f s16le -acodec pcm_s16le -").c_str(), "r");
  if (!pipe) return samples;
  std::array<int16_t, 4096> chunk{};
  while (size_t n = fread(chunk.data(), sizeof(int16_t), chunk.size(), pipe))
    samples.insert(samples.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(n));
  EXPECT_EQ(pclose(pipe), 0) << "ffmpeg could not decode " << wav;
  return samples;
}

// ffmpeg reads the file sample for sample as our decoder does; the first
// difference is reported, not the whole of both.
void ExpectSameSamples(const std::vector<int16_t>& ffmpeg, const std::vector<int16_t>& ours) {
  ASSERT_EQ(ffmpeg.size(), ours.size()) << "ffmpeg and our decoder read different lengths";
  const auto [a, b] = std::mismatch(ffmpeg.begin(), ffmpeg.end(), ours.begin());
  EXPECT_TRUE(a == ffmpeg.end()) << "sample " << (a - ffmpeg.begin()) << ": ffmpeg " << *a
                                 << ", our decoder " << *b;
}

// What the header of a finished rip of `units` at `rate` holds, field by field.
void ExpectHeader(const std::vector<uint8_t>& file, uint32_t units, uint32_t rate,
                  uint32_t byte_rate) {
  ASSERT_GE(file.size(), kHeader);
  const std::string text(file.begin(), file.begin() + kHeader);
  EXPECT_EQ(text.substr(0, 4), "RIFF");
  EXPECT_EQ(text.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(text.substr(40, 4), "fact");
  EXPECT_EQ(text.substr(52, 4), "data");
  const struct {
    const char* field;
    size_t at;
    int width;
    uint32_t value;
  } fields[] = {
      {"RIFF size", 4, 4, units * 8192 + 52},
      {"format chunk size", 16, 4, 20},
      {"format tag", 20, 2, 0x11},
      {"channels", 22, 2, 1},
      {"sample rate", 24, 4, rate},
      {"byte rate", 28, 4, byte_rate},
      {"block align", 32, 2, 256},
      {"bits per sample", 34, 2, 4},
      {"extension size", 36, 2, 2},
      {"samples per block", 38, 2, 505},
      {"fact size", 44, 4, 4},
      {"sample length", 48, 4, units * 32 * 505},
      {"data size", 56, 4, units * 8192},
  };
  for (const auto& f : fields) EXPECT_EQ(Le(file, f.at, f.width), f.value) << f.field;
}

// One trace line's name and its words, for the hooks below.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const size_t blank = line.find(' ');
    words.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
  }
  return words;
}
bool IsUnitWrite(std::string_view line) {
  const auto words = Words(line);
  return words.size() > 5 && words[2] == "write" && words[5] == "8192";
}

// The rip's counters as a hook saw them.
struct Counters {
  int rip_len = -99, ripping = -99, busy = -99;
  bool operator==(const Counters&) const = default;
};
Counters Now() {
  return {RipLen.load(), Ripping.load(), RipBusy.load()};
}
void PrintTo(const Counters& c, std::ostream* out) {
  *out << "RipLen " << c.rip_len << ", Ripping " << c.ripping << ", RipBusy " << c.busy;
}

// Spins while the rip runs on the worker, until `units` are done or it has
// ended; a rip that stopped making progress fails the test instead of
// hanging it.
void WaitForUnits(int units) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (RipOwnsTrack() && Ripping.load() - RipLen.load() < units) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the rip makes no progress";
  }
}

class Rip : public ::testing::Test {
 protected:
  void TearDown() override {
    host::fw::set_trace_sink({});
    EXPECT_FALSE(RipOwnsTrack());
    host::fw::set_trace_hold({});
    // A fault ends the rip's routine midway with RipBusy still set; the
    // teardown would then leave filename and `wave` to a release that the
    // run-later process, stopped at the fault, never runs.
    if (HasFailure()) RipBusy = 0;
    if (!closed_) {
      EXPECT_NO_THROW(h_.Close());
    }
  }

  // Starts the player on a copy of fixture NAME as 2:\song.mp3.
  void Play(const std::string& fixture) {
    fs::copy_file(fs::path(PLINKOR_FIXTURES) / (fixture + ".mp3"), h_.Drive(2) / "song.mp3");
    h_.Start("2:\\song.mp3");
  }
  // What the main menu's "Rip to wave" does, with the dialog then set to
  // `units`; then time for the tick to stop playback and free the track.
  void OpenDialog(int units) {
    Playing = 0;
    RipLen = static_cast<int8_t>(units);
    h_.Advance(100);
    ASSERT_EQ(TickPending, 0) << "playback still holds the track";
  }
  // The right soft key in the dialog, and the rip to its end.
  void RipAndWait() {
    h_.Press(kKeySoftRight);
    h_.WaitIdle();
  }
  fs::path Wav(const std::string& track = "song.mp3") const {
    return h_.Drive(2) / (track + ".wav");
  }
  // Calls `hook` on the thread of each service call that the trace shows.
  static void Hook(std::function<void(std::string_view)> hook) {
    host::fw::set_trace_sink(std::move(hook));
  }

  Harness h_;
  bool closed_ = false;
};

TEST_F(Rip, DialogKeysSetTheLengthOrCloseIt) {
  struct Case {
    int from;
    int32_t key;
    int to;
  } cases[] = {
      {5, kKeyLeft, 5},      {6, kKeyLeft, 5},      {30, kKeyLeft, 29},     {30, kKeyRight, 31},
      {126, kKeyRight, 127}, {127, kKeyRight, 127}, {5, kKeyRight, 6},      {127, kKeyLeft, 126},
      {30, kKeySoftLeft, 0}, {30, kKeyExit, 0},     {127, kKeySoftLeft, 0}, {30, kKeySelect, 30},
      {30, kKeyUp, 30},      {30, kKeyDown, 30},    {30, 99, 30},
  };
  Play("rate-44100-mono");
  OpenDialog(30);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " at " << c.from);
    RipLen = static_cast<int8_t>(c.from);
    h_.Press(c.key);
    EXPECT_EQ(RipLen.load(), c.to);
    EXPECT_FALSE(RipOwnsTrack());
    EXPECT_EQ(Ripping.load(), 0);
  }
  h_.WaitIdle();
  EXPECT_FALSE(fs::exists(Wav()));
}

struct TrackCase {
  const char* name;
  const char* fixture;
  int units;
  int64_t play_ms;     // playback before the rip
  size_t stale_bytes;  // an older file of the same name, or none
  uint32_t rate, byte_rate;
  bool silent_tail;  // the track ends before the rip does
};

void PrintTo(const TrackCase& c, std::ostream* out) {
  *out << c.name;
}

class RipOfTrack : public Rip, public ::testing::WithParamInterface<TrackCase> {};

// The file holds the track from its first sample: each block the next 506
// of the track source's samples, the last of them dropped. A block's first
// sample is stored whole; the others are within what 4-bit ADPCM allows.
TEST_P(RipOfTrack, FileHoldsTheTrackSourcesSamples) {
  const TrackCase& c = GetParam();
  Play(c.fixture);
  if (c.stale_bytes) {
    std::ofstream(Wav(), std::ios::binary) << std::string(c.stale_bytes, 'x');
  }
  // The listening level is playback's; the file is at full scale.
  SoftVol = 16;
  h_.Advance(c.play_ms);
  OpenDialog(c.units);
  RipAndWait();

  const std::vector<uint8_t> file = ReadBytes(Wav());
  const size_t units = static_cast<size_t>(c.units);
  ASSERT_EQ(file.size(), kHeader + units * kUnitBytes);
  ExpectHeader(file, static_cast<uint32_t>(units), c.rate, c.byte_rate);
  EXPECT_EQ(Ripping.load(), 0);
  EXPECT_EQ(RipLen.load(), 0);
  EXPECT_EQ(host::fw::open_file_count(), 0u) << "the rip left its file or the track open";

  SF_INFO info{};
  SNDFILE* sf = sf_open(Wav().c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  sf_close(sf);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.samplerate, static_cast<int>(c.rate));
  EXPECT_EQ(info.frames, static_cast<sf_count_t>(units * kUnitBlocks * kBlockOut));

  const std::vector<int16_t> decoded =
      host::fw::ima_decode({file.data() + kHeader, file.size() - kHeader});
  ASSERT_EQ(decoded.size(), units * kUnitBlocks * kBlockOut);
  ExpectSameSamples(FfmpegSamples(Wav()), decoded);

  // The track source afresh: what the rip should have taken.
  Mp3Init();
  std::vector<int16_t> expected;
  for (size_t i = 0; i < units * kUnitBlocks * kBlockIn; ++i) {
    const auto sample = static_cast<int16_t>(GetSound());
    if (i % kBlockIn != kBlockOut) expected.push_back(sample);
  }
  FreeMp3();

  double signal = 0, noise = 0;
  for (size_t block = 0; block < units * kUnitBlocks; ++block) {
    const size_t first = block * kBlockOut;
    EXPECT_EQ(decoded[first], expected[first]) << "block " << block;
    for (size_t i = first; i < first + kBlockOut; ++i) {
      signal += double(expected[i]) * expected[i];
      noise += (double(decoded[i]) - expected[i]) * (double(decoded[i]) - expected[i]);
    }
  }
  // 4-bit ADPCM keeps these tones' coding error well over 20 dB below them.
  EXPECT_GT(signal, 100 * noise) << "the coding error is above -20 dB";

  const size_t last_unit = (units - 1) * kUnitBlocks * kBlockOut;
  const bool tail_silent = std::all_of(expected.begin() + static_cast<ptrdiff_t>(last_unit),
                                       expected.end(), [](int16_t s) { return s == 0; });
  EXPECT_EQ(tail_silent, c.silent_tail);
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, RipOfTrack,
    ::testing::Values(
        TrackCase{"Mono44100", "rate-44100-mono", 5, 0, 0, 44100, 22355, false},
        TrackCase{"StartedHalfwayThroughPlayback", "rate-44100-mono", 5, 1250, 0, 44100, 22355,
                  false},
        TrackCase{"OverAnExistingFile", "rate-48000-stereo", 5, 0, 100000, 48000, 24332, false},
        TrackCase{"TrackShorterThanTheRip", "rate-8000-mono", 5, 0, 0, 8000, 4055, true}),
    [](const auto& param) { return std::string(param.param.name); });

// A track that cannot be opened rips as silence, at the rate of the last
// track that started, or the template's 16000 when none has: a rate of 0
// would leave a file that no player opens.
TEST_F(Rip, TrackThatCannotBeOpenedRipsSilence) {
  struct Case {
    uint32_t rate_before, rate, byte_rate;
  } cases[] = {{0, 16000, 8110}, {22050, 22050, 11177}};
  h_.Start("2:\\missing.mp3");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "samplerate " << c.rate_before);
    samplerate = c.rate_before;
    OpenDialog(5);
    RipAndWait();
    const std::vector<uint8_t> file = ReadBytes(Wav("missing.mp3"));
    ASSERT_EQ(file.size(), kHeader + 5 * kUnitBytes);
    ExpectHeader(file, 5, c.rate, c.byte_rate);
    const std::vector<int16_t> decoded = FfmpegSamples(Wav("missing.mp3"));
    EXPECT_EQ(decoded.size(), 5 * kUnitBlocks * kBlockOut);
    EXPECT_TRUE(std::all_of(decoded.begin(), decoded.end(), [](int16_t s) { return s == 0; }));
  }
}

// The file service gives -1: the first write fails, the rip ends there and
// frees everything.
TEST_F(Rip, FileThatCannotBeCreatedStillEndsTheRip) {
  Play("rate-44100-mono");
  OpenDialog(5);
  host::fw::fail_next(host::fw::Operation::open, ".wav");
  std::atomic<int> unit_writes = 0;
  Hook([&](std::string_view line) { unit_writes += IsUnitWrite(line) ? 1 : 0; });
  RipAndWait();
  EXPECT_FALSE(fs::exists(Wav()));
  EXPECT_EQ(unit_writes.load(), 0);
  EXPECT_EQ(Ripping.load(), 0);
  EXPECT_EQ(RipLen.load(), 0);
  EXPECT_EQ(host::fw::open_file_count(), 0u);
}

// A write the file does not take whole ends the rip: the file holds whole
// units only, under a header that counts them, and no unit is begun after.
TEST_F(Rip, AShortWriteEndsTheRipUnderATrueHeader) {
  struct Case {
    const char* name;
    void (*fail)();
    uint32_t units;        // on the disk afterwards
    uint32_t unit_writes;  // made, the failed one included
  };
  static const Case kCases[] = {
      {"the disk fills inside the fourth unit",
       [] { host::fw::fill_disk(kHeader + 3 * kUnitBytes + 5000); }, 3, 4},
      {"the disk fills at the first unit", [] { host::fw::fill_disk(kHeader + 100); }, 0, 1},
      // Writes: the header, then each unit followed by the header's rewrite.
      {"the third unit's write fails", [] { host::fw::fail_nth(host::fw::Operation::write, 6); }, 2,
       3},
      {"the header's write fails", [] { host::fw::fail_nth(host::fw::Operation::write, 1); }, 0, 0},
  };
  constexpr uint32_t kRate = 44100;
  Play("rate-44100-mono");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OpenDialog(30);
    std::atomic<uint32_t> unit_writes = 0;
    Hook([&](std::string_view line) { unit_writes += IsUnitWrite(line) ? 1 : 0; });
    c.fail();
    RipAndWait();
    host::fw::clear_failures();
    Hook({});
    const std::vector<uint8_t> file = ReadBytes(Wav());
    EXPECT_EQ(file.size(), kHeader + c.units * kUnitBytes);
    ExpectHeader(file, c.units, kRate, kRate * 256 / 505);
    EXPECT_EQ(unit_writes.load(), c.unit_writes);
    EXPECT_EQ(Ripping.load(), 0);
    EXPECT_EQ(RipLen.load(), 0);
    EXPECT_EQ(host::fw::open_file_count(), 0u);
  }
}

// "<path>.wav" and its zero fill the 256-byte path buffer at a 251-character
// track path; one more rips nothing, and the dialog closes.
TEST_F(Rip, TrackPathTooLongForTheFileNameRipsNothing) {
  struct Case {
    size_t length;
    bool ripped;
  } cases[] = {{251, true}, {252, false}};
  Play("rate-44100-mono");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " characters");
    const std::string dir(200, 'd');
    const std::string name(c.length - 3 - dir.size() - 1 - 4, 'n');
    fs::create_directories(h_.Drive(2) / dir);
    fs::copy_file(h_.Drive(2) / "song.mp3", h_.Drive(2) / dir / (name + ".mp3"),
                  fs::copy_options::overwrite_existing);
    const std::string path = "2:\\" + dir + "\\" + name + ".mp3";
    ASSERT_EQ(path.size(), c.length);
    std::memcpy(filename, path.c_str(), path.size() + 1);
    OpenDialog(5);
    RipAndWait();
    EXPECT_EQ(fs::exists(h_.Drive(2) / dir / (name + ".mp3.wav")), c.ripped);
    EXPECT_EQ(RipLen.load(), 0);
    EXPECT_EQ(Ripping.load(), 0);
  }
}

// Keys that reach the dialog in one firmware call, so that the rip handed
// over by the first cannot have begun before the others come.
Timer presses;
void PressAllAtOnce(Timer*) {
  for (int32_t key : {kKeySoftRight, kKeyLeft, kKeySoftRight, kKeySoftLeft}) RipKeys(key);
}

// The right soft key pressed before the tick has stopped playback (a quick
// user, within 40 ms of the menu item) does what that tick would do: the
// output stops, the track is released and the tick is gone, so it frees
// nothing twice. Then the rip runs in full, from the track's start.
TEST_F(Rip, QuickKeyStopsPlaybackThereAndStartsTheRip) {
  Play("rate-44100-mono");
  h_.Advance(500);
  Playing = 0;
  RipLen = 5;
  ASSERT_EQ(TickPending, 1);
  h_.ClearTrace();
  h_.Press(kKeySoftRight);
  EXPECT_EQ(TickPending, 0);
  // The stop image is the last sound started: the ring no longer plays.
  const auto plays = h_.Lines("play_mem");
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_NE(plays[0].find(" 316 "), std::string::npos) << plays[0];
  h_.WaitIdle();
  // No tick comes any more to stop playback and free the track again.
  h_.ClearTrace();
  h_.Advance(500);
  EXPECT_TRUE(h_.Lines("timer.run").empty());
  EXPECT_EQ(Now(), (Counters{0, 0, 0}));
  EXPECT_EQ(fs::file_size(Wav()), kHeader + 5 * kUnitBytes);
}

// Once a rip is handed over, no key of the dialog does anything: no second
// rip, no other length, no cancel.
TEST_F(Rip, StartsOnlyOnce) {
  Play("rate-44100-mono");
  OpenDialog(5);
  std::mutex mutex;
  std::vector<Counters> begun;
  Hook([&](std::string_view line) {
    const auto words = Words(line);
    if (words.size() < 3 || words[2] != "later.run") return;
    std::lock_guard lock(mutex);
    begun.push_back(Now());
  });
  fw_timer(&presses, 1, PressAllAtOnce);
  h_.Advance(10);
  h_.WaitIdle();
  std::lock_guard lock(mutex);
  EXPECT_EQ(begun, (std::vector<Counters>{{5, 0, 1}}));
  EXPECT_EQ(fs::file_size(Wav()), kHeader + 5 * kUnitBytes);
}

struct StopCase {
  const char* name;
  int units;
  int stop_in;          // the stop comes while this unit is in progress (1: the first)
  int ripping_at_stop;  // what the stop leaves in Ripping: the units completed
  int written;
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

class EarlyStop : public Rip, public ::testing::WithParamInterface<StopCase> {};

// The stop lands after unit `stop_in` has been coded and written but before
// the rip counts it down: that unit is kept, no further one is begun, and the
// header counts what the file holds.
TEST_P(EarlyStop, KeepsTheUnitInProgressAndBeginsNoOther) {
  const StopCase& c = GetParam();
  Play("rate-44100-mono");
  OpenDialog(c.units);
  std::mutex mutex;
  int writes = 0;
  Counters at_stop;
  Hook([&](std::string_view line) {
    if (!IsUnitWrite(line)) return;
    std::lock_guard lock(mutex);
    if (++writes != c.stop_in) return;
    RipStop();
    at_stop = Now();
  });
  RipAndWait();
  std::lock_guard lock(mutex);
  EXPECT_EQ(at_stop, (Counters{0, c.ripping_at_stop, 1}));
  EXPECT_EQ(writes, c.written);
  const std::vector<uint8_t> file = ReadBytes(Wav());
  ASSERT_EQ(file.size(), kHeader + static_cast<size_t>(c.written) * kUnitBytes);
  ExpectHeader(file, static_cast<uint32_t>(c.written), 44100, 22355);
  EXPECT_EQ(Now(), (Counters{0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Stops, EarlyStop,
                         ::testing::Values(StopCase{"DuringTheFourthUnit", 10, 4, 3, 4},
                                           StopCase{"DuringTheFirstUnit", 10, 1, 0, 1},
                                           StopCase{"DuringTheLastUnit", 5, 5, 4, 5}),
                         [](const auto& param) { return std::string(param.param.name); });

// The stop key on the firmware thread while the rip runs on its own, at
// whatever moment it comes: it and the rip's countdown never undo each
// other, the rip keeps at most the unit then under way, and no count is left
// behind. Run under ThreadSanitizer by scripts/check-sanitize.
TEST_F(Rip, StopRacingTheCountdownIsNeverLostNorHalfDone) {
  constexpr int kUnits = 6;
  Play("rate-44100-mono");
  for (int done = 0; done <= 4; ++done) {
    SCOPED_TRACE(testing::Message() << "stop after " << done << " units");
    OpenDialog(kUnits);
    h_.Press(kKeySoftRight);  // the worker runs the rip from here on
    WaitForUnits(done);
    const int left = RipStop();
    h_.WaitIdle();
    const std::vector<uint8_t> file = ReadBytes(Wav());
    ASSERT_GE(file.size(), kHeader);
    const size_t written = (file.size() - kHeader) / kUnitBytes;
    ASSERT_EQ(file.size(), kHeader + written * kUnitBytes);
    ExpectHeader(file, static_cast<uint32_t>(written), 44100, 22355);
    EXPECT_GE(written, static_cast<size_t>(done));
    // The units counted when the stop came, and the one then under way if
    // any. A stop that took nothing came as the rip counted its last unit or
    // during its countdown, which then took the stop itself.
    EXPECT_LE(written, static_cast<size_t>(kUnits));
    if (left >= 1) {
      const auto counted = static_cast<size_t>(kUnits - left);
      EXPECT_TRUE(written == counted || written == counted + 1)
          << written << " units written, " << left << " taken by the stop";
    }
    EXPECT_EQ(Now(), (Counters{0, 0, 0}));
  }
}

// What the screen shows in each state of the rip, with the counters as the
// rip itself left them at that moment (caught by hooks on its service
// calls), painted afterwards.
TEST_F(Rip, ScreenInEachStateOfTheRip) {
  struct View {
    const char* state;
    Counters counters;
    std::vector<std::string> texts;
    int bar_right;  // the progress bar's right edge; 0 without a bar
  };
  Play("rate-44100-mono");
  OpenDialog(10);
  std::mutex mutex;
  std::vector<std::pair<std::string, Counters>> seen;
  int writes = 0;
  std::string rip_file;  // the handle of the rip's file
  bool stop_at_fourth = false;
  seen.emplace_back("dialog", Now());
  Hook([&](std::string_view line) {
    const auto words = Words(line);
    if (words.size() < 3) return;
    std::lock_guard lock(mutex);
    if (words[2] == "later.run") seen.emplace_back("handed over", Now());
    if (IsUnitWrite(line) && ++writes == 4) {
      if (stop_at_fourth) RipStop();
      seen.emplace_back(stop_at_fourth ? "stopped in the fourth unit" : "ripping", Now());
    }
    // The rip's file is closed after the last unit.
    if (words[2] == "open" && words.size() > 3 && words[3].ends_with(".wav\"")) {
      rip_file = std::string(words.back());
    }
    if (words[2] == "close" && words.size() > 3 && words[3] == rip_file) {
      seen.emplace_back("finishing", Now());
    }
  });
  RipAndWait();
  {
    std::lock_guard lock(mutex);
    writes = 0;
    stop_at_fourth = true;
  }
  OpenDialog(10);
  RipAndWait();
  host::fw::set_trace_sink({});
  seen.emplace_back("idle", Now());

  const std::vector<View> views = {
      {"dialog", {10, 0, 0}, {"Rip <10> sec", "Cancel         Rip"}, 0},
      {"handed over", {10, 0, 1}, {"Rip <10> sec", "Cancel         Rip"}, 0},
      {"ripping", {7, 10, 1}, {"Rip 30 %", "Stop"}, 8 + 112 * 3 / 10},
      {"finishing", {0, 10, 1}, {"Rip 100 %", "Stop"}, 120},
      {"handed over", {10, 0, 1}, {"Rip <10> sec", "Cancel         Rip"}, 0},
      {"stopped in the fourth unit", {0, 3, 1}, {"Rip 100 %", "Stop"}, 120},
      {"finishing", {0, 3, 1}, {"Rip 100 %", "Stop"}, 120},
      {"idle", {0, 0, 0}, {"0:0", "Play         Menu", "song.mp3", "Volume 2"}, 0},
  };
  ASSERT_EQ(seen.size(), views.size());
  for (size_t i = 0; i < views.size(); ++i) {
    const View& view = views[i];
    SCOPED_TRACE(view.state);
    EXPECT_EQ(seen[i].first, view.state);
    EXPECT_EQ(seen[i].second, view.counters);
    RipLen = static_cast<int8_t>(seen[i].second.rip_len);
    Ripping = static_cast<int8_t>(seen[i].second.ripping);
    host::fw::record_draw_calls(true);
    OnRedraw(nullptr);
    std::vector<std::string> texts;
    int bar_right = 0;
    for (const DrawCall& call : host::fw::draw_calls()) {
      if (call.kind == DrawCall::Kind::text) texts.push_back(call.text);
      if (call.kind == DrawCall::Kind::box && call.colour == kBlue && call.fill == kBlue)
        bar_right = call.x2;
    }
    EXPECT_EQ(texts, view.texts);
    EXPECT_EQ(bar_right, view.bar_right);
  }
  RipLen = 0;
  Ripping = 0;
  host::fw::record_draw_calls(false);
}

// After the rip the track source is released: the play key opens the track
// afresh and plays it from its start, with one track source open.
TEST_F(Rip, PlayKeyAfterTheRipOpensTheTrackAfresh) {
  Play("rate-44100-mono");
  h_.Advance(500);
  OpenDialog(5);
  RipAndWait();
  EXPECT_EQ(ControlKeys(kKeySoftLeft), 0);
  EXPECT_EQ(Playing, 1);
  EXPECT_EQ(PlayMp3, 1);
  EXPECT_EQ(host::fw::open_file_count(), 1u) << "one track open, the rip's file closed";
  EXPECT_EQ(samplerate, 44100u);
  EXPECT_EQ(PlayTime, 0u);
}

// Holds the rip's thread after the first service call that `pick` chooses,
// until Release, while this thread goes on.
class RipHold {
 public:
  explicit RipHold(std::function<bool(std::string_view line)> pick) : pick_(std::move(pick)) {
    host::fw::set_trace_hold([this, firmware = std::this_thread::get_id()](std::string_view line) {
      if (std::this_thread::get_id() == firmware) return;
      std::unique_lock lock(mutex_);
      if (reached_ || !pick_(line)) return;
      reached_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    });
  }
  ~RipHold() {
    Release();
    host::fw::set_trace_hold({});
  }
  bool WaitReached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return reached_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::function<bool(std::string_view)> pick_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false, released_ = false;
};

// Holds the rip's thread before its `target`th step on a byte it shares
// with the keys (a load, a store or a swap), until Release.
class StepHold {
 public:
  explicit StepHold(int target) : target_(target), firmware_(std::this_thread::get_id()) {
    holding = this;
    SharedByteStep = [] { holding->Step(); };
  }
  ~StepHold() {
    Release();
    SharedByteStep = nullptr;
    holding = nullptr;
  }
  bool WaitReached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return reached_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void Step() {
    if (std::this_thread::get_id() == firmware_) return;
    std::unique_lock lock(mutex_);
    if (++seen_ != target_) return;
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }

  static inline StepHold* holding = nullptr;
  int target_;
  std::thread::id firmware_;
  int seen_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false, released_ = false;
};

// The screen closes while the rip, just handed over, is held before each of
// the steps with which it takes up its length (RipLen into Ripping), up to
// the one after it has made its file: a teardown that comes before the rip
// makes its file stops it whole, and an older file of the same name stays
// as it was.
TEST(RipStart, ATeardownBeforeTheFileIsMadeLeavesAnOlderFileAsItWas) {
  const std::string older(1000, 'x');
  int held_before_the_file = 0;
  for (int step = 1; step < 20; ++step) {
    SCOPED_TRACE(testing::Message() << "held before step " << step);
    Harness h;
    fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-44100-mono.mp3", h.Drive(2) / "song.mp3");
    std::ofstream(h.Drive(2) / "song.mp3.wav", std::ios::binary) << older;
    h.Start("2:\\song.mp3");
    Playing = 0;
    RipLen = 30;
    h.Advance(100);
    std::atomic<bool> file_made = false;
    host::fw::set_trace_sink([&](std::string_view line) {
      const auto words = Words(line);
      if (words.size() > 3 && words[2] == "open" && words[3].ends_with(".wav\"")) file_made = true;
    });
    StepHold hold(step);
    h.Press(kKeySoftRight);
    ASSERT_TRUE(hold.WaitReached());
    const bool before_the_file = !file_made;
    host::fw::close_screen();
    host::fw::run_idle();
    hold.Release();
    ASSERT_NO_THROW(h.Close());
    host::fw::set_trace_sink({});
    if (!before_the_file) break;
    ++held_before_the_file;
    EXPECT_EQ(ReadAll(h.Drive(2) / "song.mp3.wav"), older);
    EXPECT_FALSE(file_made) << "the rip made its file after the stop";
  }
  // At the least the load of RipLen and the store of Ripping come first.
  EXPECT_GE(held_before_the_file, 2);
}

struct CloseCase {
  const char* name;
  // Where the rip is held while the screen closes, by the service calls of
  // its thread: true at the one to hold after. Called for each in turn.
  std::function<bool(std::string_view line)> at;
  int length;  // the rip's
  int units;   // in the file: -1 none, 0 fewer than the length
};

void PrintTo(const CloseCase& c, std::ostream* out) {
  *out << c.name;
}

// A picker true at the `n`th line that `is` chooses.
std::function<bool(std::string_view)> Nth(int n, std::function<bool(std::string_view)> is) {
  return [n, is = std::move(is), seen = 0](std::string_view line) mutable {
    return is(line) && ++seen == n;
  };
}
bool Named(std::string_view line, std::string_view name) {
  const auto words = Words(line);
  return words.size() > 2 && words[2] == name;
}

class CloseDuringRip : public Rip, public ::testing::WithParamInterface<CloseCase> {};

// The screen closes while the rip is held at a chosen point. The teardown
// stops the rip as the stop key does and returns at once, leaving filename
// and `wave` to the run-later process, which releases them once the rip has
// returned and before the image goes: nothing is released twice or under
// the rip, no block is left, and the file holds what its header says.
TEST_P(CloseDuringRip, ReleasesWhatTheRipUsesAfterItAndBeforeTheImage) {
  const CloseCase& c = GetParam();
  Play("rate-48000-stereo");
  OpenDialog(c.length);
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> lines;  // on the rip's side, and the line
  Hook([&, firmware = std::this_thread::get_id()](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(std::this_thread::get_id() != firmware, line);
  });
  RipHold hold(c.at);
  h_.Press(kKeySoftRight);
  ASSERT_TRUE(hold.WaitReached()) << "the rip never came to the point to hold it at";
  const std::string track_path = host::fw::describe(filename);
  const std::string scratch = host::fw::describe(wave);

  // The close as the firmware makes it, up to the task's end, with the rip held.
  host::fw::close_screen();
  host::fw::run_idle();
  EXPECT_TRUE(host::fw::screen_closed());
  EXPECT_TRUE(RipOwnsTrack()) << "the teardown waited for the rip";
  const auto freed = [&](const std::string& block) {
    std::vector<size_t> at;
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto words = Words(lines[i].second);
      if (words.size() > 3 && words[2] == "free" && words[3] == block) at.push_back(i);
    }
    return at;
  };
  EXPECT_TRUE(freed(track_path).empty() && freed(scratch).empty())
      << "released while the rip still runs";

  hold.Release();
  closed_ = true;
  // Faults on a block released twice or unknown, and on any block still held.
  ASSERT_NO_THROW(h_.Close());
  EXPECT_FALSE(RipOwnsTrack());

  // The run-later process, one routine after another: the rip, the release,
  // the image's release. Everything has ended: no more lines come.
  std::vector<size_t> runs;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Named(lines[i].second, "later.run")) runs.push_back(i);
  }
  ASSERT_EQ(runs.size(), 3u);
  for (const std::string& block : {track_path, scratch}) {
    SCOPED_TRACE(block);
    const std::vector<size_t> at = freed(block);
    ASSERT_EQ(at.size(), 1u) << "released " << at.size() << " times";
    EXPECT_TRUE(lines[at[0]].first) << "not released in the run-later process";
    EXPECT_GT(at[0], runs[1]) << "released before the rip had returned";
    EXPECT_LT(at[0], runs[2]) << "released after ElfKiller began";
  }

  if (c.units < 0) {
    EXPECT_FALSE(fs::exists(Wav())) << "a rip stopped before its first step made a file";
    return;
  }
  const std::vector<uint8_t> file = ReadBytes(Wav());
  ASSERT_GE(file.size(), kHeader + kUnitBytes);
  const size_t units = (file.size() - kHeader) / kUnitBytes;
  ASSERT_EQ(file.size(), kHeader + units * kUnitBytes) << "a unit cut short";
  if (c.units == 0) {
    EXPECT_LT(units, static_cast<size_t>(c.length)) << "the rip was not stopped";
  } else {
    EXPECT_EQ(units, static_cast<size_t>(c.units));
  }
  ExpectHeader(file, static_cast<uint32_t>(units), 48000, 24332);
}

INSTANTIATE_TEST_SUITE_P(
    Points, CloseDuringRip,
    ::testing::Values(CloseCase{"BeforeTheRipsFirstStep",
                                [](std::string_view line) { return Named(line, "later.run"); },
                                kRipLenMax, -1},
                      // A read of the track while the rip codes its third unit.
                      CloseCase{"InTheMiddleOfAUnit",
                                [units = 0](std::string_view line) mutable {
                                  if (IsUnitWrite(line)) ++units;
                                  return units >= 2 && Named(line, "read");
                                },
                                kRipLenMax, 0},
                      CloseCase{"AtAUnitsWrite", Nth(3, IsUnitWrite), kRipLenMax, 0},
                      // The seek back to the header after the last unit: too late to stop
                      // anything.
                      CloseCase{"DuringTheLastHeaderRewrite",
                                [units = 0](std::string_view line) mutable {
                                  if (IsUnitWrite(line)) ++units;
                                  return units >= 5 && Named(line, "seek");
                                },
                                5, 5}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace plinkor::test
