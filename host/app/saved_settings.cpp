#include "host/app/saved_settings.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "host/app/options.h"

namespace host::app {
namespace {

// A playlist slot holds 255 characters and its zero; the player keeps no more.
constexpr std::size_t kSlotChars = 255;
// The switches after the playlist: repeat, sample divisor, random, volume.
constexpr std::size_t kSwitches = 4;
// The player repeats its start track only for a stored 1.
constexpr uint8_t kRepeatOn = 1;

// The bytes of the settings file; none when there is no such file. One that
// is there but cannot be read would be replaced by the defaults when the
// player saves at its end, so the run stops before it starts.
std::vector<uint8_t> settings_bytes(const std::filesystem::path& file) {
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) return {};
  const auto refuse = [&](const std::string& why) {
    throw UsageError("cannot read the settings file " + file.string() + ": " + why +
                     " (the player would replace it with the defaults)");
  };
  if (error) refuse(error.message());
  if (!std::filesystem::is_regular_file(status)) refuse("not a regular file");
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) refuse(errno != 0 ? std::strerror(errno) : "cannot open it");
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) refuse(errno != 0 ? std::strerror(errno) : "read error");
  return bytes;
}

}  // namespace

SavedSettings read_saved_settings(const std::filesystem::path& drive0) {
  const std::vector<uint8_t> bytes = settings_bytes(drive0 / "Zbin" / "Plinkor.dat");
  SavedSettings saved;
  if (bytes.empty()) return saved;
  const std::size_t count = bytes[0];
  std::size_t at = 1;
  saved.cut_short = true;
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 2) return saved;
    const std::size_t length = bytes[at] | static_cast<std::size_t>(bytes[at + 1]) << 8;
    at += 2;
    if (bytes.size() - at < length) return saved;
    std::string path(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    path = path.substr(0, std::min(path.find('\0'), kSlotChars));
    if (i == 0 && !path.empty()) saved.first_entry = path;
    saved.entries.push_back(std::move(path));
    at += length;
  }
  if (at < bytes.size()) saved.repeat = bytes[at] == kRepeatOn;
  saved.cut_short = bytes.size() - at < kSwitches;
  return saved;
}

}  // namespace host::app
