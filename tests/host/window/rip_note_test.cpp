// What the window's title says of a rip that has ended: the file's name and
// the seconds of sound its header and size give.
#include "host/window/rip_note.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "playback/wav_header.h"
#include "tests/support/run_program.h"

namespace host::window {
namespace {

// The player's header at `rate` over `units` units of 8 KiB, the data
// size as the header says it (`said`, in bytes).
std::vector<uint8_t> Rip(uint32_t rate, int units, uint32_t said) {
  std::vector<uint8_t> file(WavHdr, WavHdr + kWavHeaderSize);
  std::memcpy(file.data() + 24, &rate, 4);
  std::memcpy(file.data() + 56, &said, 4);
  file.resize(file.size() + static_cast<std::size_t>(units) * 8192);
  return file;
}

struct Case {
  const char* name;
  uint32_t rate;
  int units;
  uint32_t said;
  double seconds;  // 256-byte blocks of 505 samples
};

TEST(RipNote, CountsTheWholeBlocksOfTheDataAsFarAsTheFileReaches) {
  const Case kCases[] = {
      // 30 units: 960 blocks, 484,800 samples.
      {"30 units at 44.1 kHz", 44100, 30, 30 * 8192, 484800.0 / 44100},
      {"30 units at 16 kHz", 16000, 30, 30 * 8192, 484800.0 / 16000},
      // A rip cut short before its header was rewritten: the template's
      // size, past the file's end, counts as far as the file goes.
      {"a header larger than the file", 8000, 2, 4934912, 64 * 505.0 / 8000},
      {"no data yet", 22050, 0, 0, 0.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto file = Rip(c.rate, c.units, c.said);
    const auto seconds = ima_wave_seconds(file, file.size());
    ASSERT_TRUE(seconds.has_value());
    EXPECT_DOUBLE_EQ(*seconds, c.seconds);
  }
}

TEST(RipNote, NamesTheFileAndItsSeconds) {
  plinkor::test::ProgramFolder folder;
  const auto rip = Rip(44100, 30, 30 * 8192);
  const auto path = folder.path() / "song.mp3.wav";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(rip.data()), static_cast<std::streamsize>(rip.size()));
  EXPECT_EQ(rip_note(path), "ripped song.mp3.wav, 11.0 s");
  // No WAVE file: the name alone.
  folder.Write("notes.wav", "not a sound");
  EXPECT_EQ(rip_note(folder.path() / "notes.wav"), "ripped notes.wav");
  EXPECT_EQ(rip_note(folder.path() / "gone.wav"), "ripped gone.wav");
}

}  // namespace
}  // namespace host::window
