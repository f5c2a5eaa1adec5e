// Any sequence of key codes and kinds against a running player, with the
// emulated clock moving between them: the player starts on a playlist of
// short tracks (and one that is missing) and takes every key the input
// holds, whatever view it is in: menus, the file browser, the playlist view,
// the rip dialog and running rips. The input may also make the next open,
// read or write of a file fail.
//
// Input: a first byte with the switches the settings file holds (bit 0
// repeat, 1 random order, 2 the quiet level, 3-5 the volume, a damaged one
// above 4 included, 6-7 the start track), a second with the playlist (bit 0:
// 128 entries instead of 5) and the start path (bit 1: one of 300
// characters, which the player cuts), then steps of two bytes [a][b]:
//   a & 15 = 0..7   that key (by the table below); b >> 6 picks the kind:
//                   0, 1 a press, 2 a repeat, 3 a kind the player ignores
//   a & 15 = 8      the key b & 7 with the bits above its code's low byte set
//   a & 15 = 9      the code b itself, as a press
//   a & 15 = 10..14 let 5 ms, 40 ms, 400 ms, 2 s or 20 s pass
//   a & 15 = 15     b % 4: the next open, read or write fails; or wait for
//                   the rip to end
//
// Steps after ten minutes of emulated time are dropped. Checked at the end:
// no fault, no block held and no file open once the player has closed; the
// settings file holds the playlist and the switches as they stood at the
// close (unless a failure was asked for); every rip file has a header that
// tells its true length.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/keys.h"
#include "fuzz/support/run.h"
#include "host/firmware/files.h"
#include "host/firmware/firmware.h"
#include "host/firmware/kernel.h"
#include "shell/state.h"

namespace {

namespace fs = std::filesystem;
namespace fuzz = plinkor::fuzz;

constexpr int32_t kKeys[] = {kKeySoftLeft, kKeySoftRight, kKeySelect, kKeyExit,
                             kKeyUp,       kKeyDown,      kKeyLeft,   kKeyRight};
constexpr int64_t kWaitsMs[] = {5, 40, 400, 2000, 20000};
constexpr const char* kMusic = "Music";
// The fixtures behind the playlist: small rates and short tracks keep a
// run quick; "d.mp3" is missing.
constexpr const char* kTracks[][2] = {
    {"a.mp3", "rate-8000-mono.mp3"},
    {"b.mp3", "rate-22050-stereo.mp3"},
    {"c.mp3", "short.mp3"},
};
constexpr const char* kPlaylist[] = {
    "0:\\Music\\a.mp3", "0:\\Music\\b.mp3", "0:\\Music\\c.mp3",
    "0:\\Music\\d.mp3", "0:\\Music\\a.mp3",
};
constexpr std::size_t kWavHeader = 60;
// Steps after this much emulated time are dropped, so that no input runs
// for long.
constexpr int64_t kLongestRunUs = 600'000'000;

void Put(std::string& out, uint8_t byte) {
  out.push_back(static_cast<char>(byte));
}

// The settings file of a playlist and four switches, as the player writes it.
std::string SettingsFile(const std::vector<std::string>& paths, const uint8_t (&switches)[4]) {
  std::string out;
  Put(out, static_cast<uint8_t>(paths.size()));
  for (const std::string& path : paths) {
    const std::size_t len = path.size() + 1;
    Put(out, static_cast<uint8_t>(len & 0xFF));
    Put(out, static_cast<uint8_t>(len >> 8));
    out += path;
    Put(out, 0);
  }
  for (uint8_t value : switches) Put(out, value);
  return out;
}

void WriteSettings(const fuzz::Drives& drives, uint8_t config, bool full) {
  const uint8_t switches[4] = {
      static_cast<uint8_t>(config & 1), static_cast<uint8_t>((config & 4) != 0 ? 16 : 1),
      static_cast<uint8_t>((config >> 1) & 1), static_cast<uint8_t>((config >> 3) & 7)};
  std::vector<std::string> paths;
  const std::size_t count = full ? kMaxFiles : std::size(kPlaylist);
  for (std::size_t i = 0; i < count; ++i) paths.emplace_back(kPlaylist[i % std::size(kPlaylist)]);
  const std::string file = SettingsFile(paths, switches);
  fuzz::write_file(drives.settings(), {reinterpret_cast<const uint8_t*>(file.data()), file.size()});
}

// The settings file the player should write now.
std::string ExpectedSettings() {
  std::vector<std::string> paths;
  for (uint32_t i = 0; i < numfiles; ++i) {
    const char* slot = files + i * kPathSize;
    fuzz::require(std::memchr(slot, 0, kPathSize) != nullptr, "a playlist entry without its zero");
    paths.emplace_back(slot);
  }
  const uint8_t switches[4] = {loop, static_cast<uint8_t>(SoftVol),
                               static_cast<uint8_t>(randomplay), Volume};
  return SettingsFile(paths, switches);
}

uint32_t Le32(const std::string& bytes, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

void CheckRipFiles(const fuzz::Drives& drives) {
  for (const auto& entry : fs::recursive_directory_iterator(drives.drive(0))) {
    if (entry.path().extension() != ".wav") continue;
    const std::string file = fuzz::read_file(entry.path());
    fuzz::require(file.size() >= kWavHeader && (file.size() - kWavHeader) % 8192 == 0,
                  "a rip file that is not a header and whole units");
    fuzz::require(Le32(file, 4) + 8 == file.size() && Le32(file, 56) + kWavHeader == file.size(),
                  "a rip file whose header does not tell its length");
  }
}

void Step(uint8_t a, uint8_t b, bool& failed) {
  const int action = a & 15;
  if (action < 8) {
    const int16_t kinds[] = {kKeyPress, kKeyPress, kKeyRepeat, static_cast<int16_t>(0x100 | b)};
    fuzz::press(kKeys[action], kinds[b >> 6]);
  } else if (action == 8) {
    fuzz::press(kKeys[b & 7] | static_cast<int32_t>(b & 0xF8) << 5, kKeyPress);
  } else if (action == 9) {
    fuzz::press(b, kKeyPress);
  } else if (action < 15) {
    fuzz::advance(kWaitsMs[action - 10]);
  } else if (b % 4 == 3) {
    fuzz::wait_idle();
  } else {
    const host::fw::Operation operations[] = {host::fw::Operation::open, host::fw::Operation::read,
                                              host::fw::Operation::write};
    host::fw::fail_next(operations[b % 4], "", EIO);
    failed = true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const fuzz::Drives drives;
  static const bool tracks_ready = [] {
    fs::create_directories(drives.drive(0) / kMusic);
    for (const auto& track : kTracks) {
      fs::copy_file(fs::path(PLINKOR_FIXTURES) / track[1], drives.drive(0) / kMusic / track[0],
                    fs::copy_options::overwrite_existing);
    }
    return true;
  }();
  (void)tracks_ready;
  if (size < 2) return 0;
  fuzz::guarded([&] {
    drives.clear(kMusic);
    for (const auto& entry : fs::directory_iterator(drives.drive(0) / kMusic)) {
      if (entry.path().extension() == ".wav") fs::remove(entry.path());
    }
    const uint8_t config = data[0];
    WriteSettings(drives, config, (data[1] & 1) != 0);
    fuzz::boot(drives);
    const std::string long_path = "0:\\Music\\" + std::string(300, 'x') + ".mp3";
    fuzz::start((data[1] & 2) != 0 ? long_path.c_str() : kPlaylist[config >> 6]);
    bool failed = false;
    // What the close will save, taken while the player's store still exists:
    // the exit key that closes the screen changes none of it.
    std::string expected;
    for (std::size_t i = 2; i + 1 < size && host::fw::now_us() < kLongestRunUs; i += 2) {
      if (host::fw::screen_open()) expected = ExpectedSettings();
      Step(data[i], data[i + 1], failed);
    }
    if (host::fw::screen_open()) expected = ExpectedSettings();
    host::fw::clear_failures();
    fuzz::finish();
    if (!failed) {
      fuzz::require(fuzz::read_file(drives.settings()) == expected,
                    "the settings file does not hold the playlist and switches of the close");
      CheckRipFiles(drives);
    }
  });
  return 0;
}
