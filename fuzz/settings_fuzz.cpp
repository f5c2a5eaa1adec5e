// Any bytes as the settings file. The player starts over them, shows its
// playlist and plays an entry of it for a few seconds, and closes. Then:
// - loading wrote nothing past the playlist's 128th slot (those bytes of the
//   store still hold the fresh-block pattern), numfiles is at most 128 and
//   every loaded slot holds its zero;
// - the file saved at the close is well formed to its last byte;
// - a file that was well formed comes back byte for byte (what follows its
//   last switch is dropped);
// - a second start over the saved file saves it again unchanged: once a file
//   has been through the player, nothing more is lost.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "firmware/keys.h"
#include "fuzz/support/run.h"
#include "host/firmware/heap.h"
#include "shell/state.h"

namespace {

namespace fuzz = plinkor::fuzz;

// The start track: a low rate keeps the seconds of a run cheap.
constexpr const char* kStartTrack = "0:\\t.mp3";
constexpr const char* kStartFixture = PLINKOR_FIXTURES "/rate-8000-mono.mp3";
constexpr std::size_t kSwitches = 4;

// The length of the well-formed settings file at the start of `bytes`: a
// count of at most 128, entries whose length counts a path of non-zero bytes
// and its one terminating zero within 256 bytes, then the four switches.
std::optional<std::size_t> WellFormed(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes[0] > kMaxFiles) return std::nullopt;
  std::size_t at = 1;
  for (uint32_t i = 0; i < bytes[0]; ++i) {
    if (bytes.size() < at + 2) return std::nullopt;
    const std::size_t len = bytes[at] | static_cast<std::size_t>(bytes[at + 1]) << 8;
    at += 2;
    if (len == 0 || len > kPathSize || bytes.size() < at + len) return std::nullopt;
    for (std::size_t j = 0; j + 1 < len; ++j) {
      if (bytes[at + j] == 0) return std::nullopt;
    }
    if (bytes[at + len - 1] != 0) return std::nullopt;
    at += len;
  }
  if (bytes.size() < at + kSwitches) return std::nullopt;
  return at + kSwitches;
}

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void CheckLoaded() {
  fuzz::require(numfiles <= kMaxFiles, "numfiles above 128 after loading");
  for (uint32_t i = 0; i < numfiles; ++i) {
    bool ended = false;
    for (uint32_t j = 0; j < kPathSize && !ended; ++j) ended = files[i * kPathSize + j] == 0;
    fuzz::require(ended, "a loaded playlist slot without its zero");
  }
  for (uint32_t at = kMaxFiles * kPathSize; at < kFilesSize; ++at) {
    fuzz::require(static_cast<uint8_t>(files[at]) == host::fw::kFreshByte,
                  "loading wrote past the playlist's 128th slot");
  }
}

// Starts the player over the settings file in place, runs it and closes it;
// returns the file it saved.
std::string RunOnce(const fuzz::Drives& drives, bool walk) {
  fuzz::boot(drives);
  fuzz::start(kStartTrack);
  CheckLoaded();
  if (walk && numfiles > 0) {
    // Main menu, its first item (the playlist), two entries down, play.
    fuzz::press(kKeySoftRight, kKeyPress);
    fuzz::press(kKeySelect, kKeyPress);
    fuzz::press(kKeyDown, kKeyPress);
    fuzz::press(kKeyDown, kKeyRepeat);
    fuzz::press(kKeySelect, kKeyPress);
  }
  if (walk) fuzz::advance(3000);
  fuzz::finish();
  return fuzz::read_file(drives.settings());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const fuzz::Drives drives;
  static const std::string track = fuzz::read_file(kStartFixture);
  const std::span<const uint8_t> input(data, size);
  fuzz::guarded([&] {
    drives.clear();
    fuzz::write_file(drives.drive(0) / "t.mp3", Bytes(track));
    fuzz::write_file(drives.settings(), input);
    const std::string saved = RunOnce(drives, true);
    const auto length = WellFormed(Bytes(saved));
    fuzz::require(length && *length == saved.size(), "the saved settings file is not well formed");
    if (const auto original = WellFormed(input)) {
      const auto back = Bytes(saved);
      fuzz::require(back.size() == *original && std::equal(back.begin(), back.end(), input.begin()),
                    "a well-formed settings file did not come back as it was");
    }
    const std::string again = RunOnce(drives, false);
    fuzz::require(again == saved, "the saved settings file changed on its way through the player");
  });
  return 0;
}
