// plinkor --decode: the player's track source alone on one file. The host
// firmware boots with the file's folder as drive 4, the player opens
// "4:\NAME" as it would on the handset, and every sample GetSound hands out
// until the stream ends goes into a mono 16-bit WAVE file at the track's
// rate.
#include "host/app/decode.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "firmware/memory.h"
#include "host/app/message.h"
#include "host/firmware/fault.h"
#include "host/firmware/firmware.h"
#include "host/firmware/memory.h"
#include "host/firmware/output_file.h"
#include "host/firmware/sndfile_library.h"
#include "playback/track_source.h"
#include "shell/state.h"

namespace host::app {
namespace {

// A stream that never started has no rate; its empty file still needs one.
constexpr int kSilentRate = 8000;
constexpr std::size_t kChunk = 65536;  // samples a write

struct SndfileCloser {
  void operator()(SNDFILE* file) const { fw::sndfile().close(file); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

// Why `mp3` cannot be decoded, or nothing when it can be read.
std::optional<std::string> unreadable(const std::filesystem::path& mp3) {
  std::error_code error;
  if (!std::filesystem::exists(mp3, error)) return "no such file: " + mp3.string();
  if (!std::filesystem::is_regular_file(mp3, error)) return "not a file: " + mp3.string();
  std::ifstream probe(mp3, std::ios::binary);
  if (!probe) return "cannot read " + mp3.string() + ": " + std::strerror(errno);
  return std::nullopt;
}

// A decode whose file cannot be written is a lost output, as the trace and
// the capture are: the same status as theirs.
constexpr int kOutputLost = 3;

// Why libsndfile could not write `file` (nullptr: could not open it).
std::string why_not(SNDFILE* file) {
  return errno != 0 ? std::strerror(errno) : fw::sndfile().strerror(file);
}

// Hands out the stream into `wav` until it ends; why a write failed, or
// nothing. The stream is then left where the failure found it.
std::optional<std::string> write_stream(SNDFILE* wav) {
  std::vector<int16_t> chunk(kChunk);
  while (PlayMp3 != 0) {
    const uint32_t got = GetSounds(chunk.data(), static_cast<uint32_t>(chunk.size()));
    errno = 0;
    const auto count = static_cast<sf_count_t>(got);
    if (fw::sndfile().write_short(wav, chunk.data(), count) != count) return why_not(wav);
  }
  return std::nullopt;
}

// Writes the stream into the open `fd` and closes it: why the file could
// not be written whole, or nothing.
std::optional<std::string> write_file(int fd) {
  SF_INFO format{};
  format.samplerate = samplerate != 0 ? static_cast<int>(samplerate) : kSilentRate;
  format.channels = 1;
  format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  errno = 0;
  // A failed open has closed fd already, as a successful one hands it over.
  Sndfile out(fw::sndfile().open_fd(fd, SFM_WRITE, &format, SF_TRUE));
  if (!out) return why_not(nullptr);
  if (auto why = write_stream(out.get())) return why;
  // The close writes the header's counts.
  errno = 0;
  if (const int error = fw::sndfile().close(out.release()); error != SF_ERR_NO_ERROR) {
    return errno != 0 ? std::strerror(errno) : fw::sndfile().strerror(nullptr);
  }
  return std::nullopt;
}

int run(const std::filesystem::path& mp3, const std::filesystem::path& wav) {
  const auto name = mp3.filename().string();
  const std::string handset = "4:\\" + name;
  if (name.find('\\') != std::string::npos || handset.size() >= kPathSize) {
    return complain("cannot name " + mp3.string() + " on the handset", 2);
  }
  // Opened before a sample is decoded: OUT may be no link to a file and no
  // other name of the track, which the decode would destroy.
  fw::protect_input(mp3);
  int fd = -1;
  try {
    fd = fw::open_output(wav, "the decoded track");
  } catch (const fw::OutputRefused& refused) {
    return complain(refused.what(), 2);
  } catch (const std::system_error& error) {
    return complain(error.what(), kOutputLost);
  }
  fw::Config config;
  config.draw_screen = false;  // nobody sees the screen
  // A fresh process holds the player's state as loaded; only the track's
  // path is the player's input.
  boot_track_folder(std::filesystem::absolute(mp3).parent_path(), handset, config);
  Mp3Init();
  const std::optional<std::string> lost = write_file(fd);
  FreeMp3();
  fw_free(filename);
  filename = nullptr;
  if (lost)
    return complain("cannot write the decoded track " + wav.string() + ": " + *lost, kOutputLost);

  const auto held = fw::held_blocks();
  if (!held.empty()) {
    return complain("the track source still holds " + std::to_string(held.size()) +
                        " block(s), first @" + std::to_string(held.front().id),
                    1);
  }
  return 0;
}

}  // namespace

void boot_track_folder(const std::filesystem::path& folder, std::string_view track,
                       host::fw::Config config) {
  config.drives[4] = folder;
  fw::boot(config);
  filename = static_cast<char*>(fw_alloc(kPathSize));
  fw_zero(filename, kPathSize);
  // copy, not memcpy: an empty track may have no data pointer at all.
  track.copy(filename, std::min<std::size_t>(track.size(), kPathSize - 1));
}

int decode_track(const std::filesystem::path& mp3, const std::filesystem::path& wav) {
  if (auto why = unreadable(mp3)) return complain(*why, 2);
  try {
    return run(mp3, wav);
  } catch (const fw::Fault& fault) {
    return complain(fault.what(), 1);
  }
}

}  // namespace host::app
