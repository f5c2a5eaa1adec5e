#include "host/app/saved_settings.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace host::app {
namespace {

// A playlist slot holds 255 characters and its zero; the player keeps no more.
constexpr std::size_t kSlotChars = 255;
// The player repeats its start track only for a stored 1.
constexpr uint8_t kRepeatOn = 1;

}  // namespace

SavedSettings read_saved_settings(const std::filesystem::path& drive0) {
  std::ifstream in(drive0 / "Zbin" / "Plinkor.dat", std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  SavedSettings saved;
  if (bytes.empty()) return saved;
  const std::size_t count = bytes[0];
  std::size_t at = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 2) return saved;
    const std::size_t length = bytes[at] | static_cast<std::size_t>(bytes[at + 1]) << 8;
    at += 2;
    if (bytes.size() - at < length) return saved;
    if (i == 0) {
      std::string path(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
      path = path.substr(0, std::min(path.find('\0'), kSlotChars));
      if (!path.empty()) saved.first_entry = std::move(path);
    }
    at += length;
  }
  if (at < bytes.size()) saved.repeat = bytes[at] == kRepeatOn;
  return saved;
}

}  // namespace host::app
