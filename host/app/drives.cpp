#include "host/app/drives.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "host/app/options.h"
#include "host/firmware/files.h"

namespace host::app {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLongestHandsetPath = 255;

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

fs::path data_folder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    return fs::path(data) / "plinkor" / "0";
  }
  return home_folder() / ".local" / "share" / "plinkor" / "0";
}

// The user's music folder as the desktop names it (XDG_MUSIC_DIR of
// user-dirs.dirs), else home: a folder that stays put, so that a playlist
// saved in one run plays in the next wherever that starts.
fs::path music_folder() {
  std::error_code error;
  if (const char* music = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC);
      music && *music == '/' && fs::is_directory(music, error)) {
    return music;
  }
  return home_folder();
}

std::string drive_name(int number) {
  return std::to_string(number) + ":";
}

bool is_handset_path(std::string_view track) {
  return track.size() >= 2 && std::isdigit(static_cast<unsigned char>(track[0])) && track[1] == ':';
}

// How many components of `file` the folder `dir` covers, if it holds it.
std::optional<std::ptrdiff_t> depth_in(const fs::path& dir, const fs::path& file) {
  const auto [d, f] = std::mismatch(dir.begin(), dir.end(), file.begin(), file.end());
  if (d != dir.end()) return std::nullopt;
  return std::distance(dir.begin(), dir.end());
}

// Throws UsageError unless `file`, TRACK as `track` gave it, is a file.
void check_track_file(const fs::path& file, std::string_view track) {
  std::error_code error;
  if (fs::is_directory(file, error)) {
    throw UsageError("the track " + std::string(track) + " is a folder: give an MP3 file in it");
  }
  const fs::file_type type = fs::status(file, error).type();
  if (type == fs::file_type::regular) return;
  if (type == fs::file_type::not_found || type == fs::file_type::none) {
    throw UsageError("no such track: " + std::string(track));
  }
  const char* kind = type == fs::file_type::fifo     ? "a named pipe"
                     : type == fs::file_type::socket ? "a socket"
                     : type == fs::file_type::character || type == fs::file_type::block
                         ? "a device"
                         : "no regular file";
  throw UsageError("the track " + std::string(track) + " is " + kind +
                   ", not a file: give an MP3 file");
}

// `path` when the player's path buffers hold it (256 bytes with the zero,
// so 255 characters); a longer one would be cut and play another file.
std::string fitting_path(std::string path) {
  if (path.size() > kLongestHandsetPath) {
    throw UsageError("the track's handset path " + path + " is " + std::to_string(path.size()) +
                     " characters long; the player takes at most " +
                     std::to_string(kLongestHandsetPath));
  }
  return path;
}

}  // namespace

Drives resolve_drives(const Drives& given) {
  std::error_code error;
  for (const auto& [number, dir] : given) {
    if (!fs::is_directory(dir, error)) {
      throw UsageError("bad drive " + drive_name(number) + " " + dir.string() + " is no folder");
    }
  }
  Drives drives = {{0, data_folder()}, {1, home_folder()}, {2, music_folder()}, {4, "/"}};
  for (const auto& [number, dir] : given) drives[number] = dir;
  for (auto& [number, dir] : drives) {
    // The data folder is made only once the run has proved good.
    const bool later = number == 0 && !fs::exists(dir, error);
    dir = later ? fs::weakly_canonical(dir, error) : fs::canonical(dir, error);
    if (error) throw UsageError("bad drive " + drive_name(number) + " " + error.message());
  }
  return drives;
}

void make_data_folder(const Drives& drives) {
  // The handset always has its Zbin folder; the settings file lives there.
  const fs::path zbin = drives.at(0) / "Zbin";
  std::error_code error;
  fs::create_directories(zbin, error);
  if (error) {
    throw UsageError("cannot make the folder " + zbin.string() + ": " + error.message() +
                     " (give drive 0 a folder that can be written: --drive 0=DIR)");
  }
}

std::string handset_track(std::string_view track, const Drives& drives) {
  if (is_handset_path(track)) {
    const auto host = host::fw::host_path(track);
    if (!host) throw UsageError("no such track: " + std::string(track));
    check_track_file(*host, track);
    return fitting_path(std::string(track));
  }
  const fs::path given(track);
  check_track_file(given, track);
  // The folder resolved, the name kept: a link stays the name it was given.
  const fs::path file = fs::canonical(fs::absolute(given).parent_path()) / given.filename();
  std::optional<std::pair<std::ptrdiff_t, int>> best;
  for (const auto& [number, dir] : drives) {
    const auto depth = depth_in(dir, file);
    if (depth && (!best || *depth > best->first)) best = {{*depth, number}};
  }
  if (!best) throw UsageError("the track " + std::string(track) + " lies on no drive");
  std::string path = drive_name(best->second);
  auto component = file.begin();
  std::advance(component, best->first);
  for (; component != file.end(); ++component) {
    // The handset separates names by a backslash: a host name holding one
    // would be handed over as two, and another file would play and be ripped.
    if (component->string().find('\\') != std::string::npos) {
      throw UsageError("cannot name " + std::string(track) +
                       " on the handset: a backslash stands in " + component->string());
    }
    path += "\\" + component->string();
  }
  return fitting_path(std::move(path));
}

}  // namespace host::app
