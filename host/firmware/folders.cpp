// Folder search. find_first reads the whole folder at once, without the
// names beginning with '.' or holding a backslash, sorted as people sort
// names, and keeps the list under the record's address; find_next hands out
// the next name and find_close forgets the list. Names go into the record
// unchanged, cut to its 202 bytes (plus the terminating zero).
#include "firmware/folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/firmware/fault.h"
#include "host/firmware/files.h"
#include "host/firmware/firmware.h"
#include "host/firmware/folders.h"
#include "host/firmware/memory.h"
#include "host/firmware/text.h"
#include "host/firmware/trace.h"

namespace host::fw {
namespace {

struct Search {
  std::vector<std::string> names;
  std::size_t next = 0;
};

std::mutex folders_mutex;
std::map<const FolderEntry*, Search> searches;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

uint8_t folded(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<uint8_t>(byte + ('a' - 'A')) : byte;
}

// The run of digits starting at `at`, without its leading zeros; `at` moves
// past the run.
std::string_view digit_run(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  std::string_view run = text.substr(start, at - start);
  while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
  return run;
}

// Below, at or above zero as `a` sorts before, with or after `b`.
int natural_compare(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      const std::string_view x = digit_run(a, i);
      const std::string_view y = digit_run(b, j);
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (const int order = x.compare(y)) return order;
      continue;
    }
    if (folded(a[i]) != folded(b[j])) return folded(a[i]) < folded(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i == a.size()) return j == b.size() ? 0 : -1;
  return 1;
}

// A mask with '*' for any run and '?' for any one byte, letters matched
// without regard to case. "*.*" is every entry, with a dot or without, as on
// the handset.
bool matches(std::string_view mask, std::string_view name) {
  if (mask == "*.*") return true;
  std::size_t m = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (m < mask.size() && (mask[m] == '?' || folded(mask[m]) == folded(name[n]))) {
      ++m;
      ++n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

// The names in the folder of `pattern` ("0:\Music\*.*") that its mask
// matches, in order; none when the folder cannot be read.
std::vector<std::string> list_folder(std::string_view pattern) {
  const std::size_t cut = pattern.rfind('\\');
  if (cut == std::string_view::npos) return {};
  const auto folder = host_path(pattern.substr(0, cut));
  if (!folder) return {};
  const std::string_view mask = pattern.substr(cut + 1);
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    // Hidden as file managers hide them: a home folder's dotfiles would
    // otherwise fill the 128 places of a listing before any music.
    if (name.starts_with('.')) continue;
    // A backslash separates a handset path's names: a name holding one
    // cannot be written on the handset, and would reach another file.
    if (name.find('\\') != std::string::npos) continue;
    if (matches(mask, name)) names.push_back(std::move(name));
  }
  std::ranges::sort(names, natural_less);
  return names;
}

// Writes `name` into the record, cut to fit; a cut does not split a UTF-8
// character.
void put_name(FolderEntry* entry, std::string_view name) {
  std::size_t length = std::min(name.size(), sizeof entry->name - 1);
  for (int back = 0; back < 3 && length > 0 && length < name.size() &&
                     (static_cast<uint8_t>(name[length]) & 0xC0) == 0x80;
       ++back) {
    --length;
  }
  std::memset(entry->name, 0, sizeof entry->name);
  std::memcpy(entry->name, name.data(), length);
}

void check_record(FolderEntry* entry, const char* service) {
  if (!entry) fault(std::string(service) + ": no entry record");
  check_span(entry, sizeof *entry, service);
}

int32_t answer(int32_t* err, bool found) {
  if (err) *err = found ? 0 : ENOENT;
  return found ? 1 : 0;
}

// Hands out the next name of the record's search (folders_mutex held).
bool next_name(FolderEntry* entry) {
  const auto search = searches.find(entry);
  if (search == searches.end() || search->second.next >= search->second.names.size()) {
    return false;
  }
  put_name(entry, search->second.names[search->second.next++]);
  return true;
}

int32_t find_first(FolderEntry* entry, const char* pattern_text, int32_t* err) {
  check_record(entry, service_label(Service::find_first));
  const auto pattern = checked_text(pattern_text, service_label(Service::find_first));
  std::vector<std::string> names = pattern ? list_folder(*pattern) : std::vector<std::string>{};
  std::lock_guard lock(folders_mutex);
  searches[entry] = Search{std::move(names)};
  return answer(err, next_name(entry));
}

int32_t find_next(FolderEntry* entry, int32_t* err) {
  check_record(entry, service_label(Service::find_next));
  std::lock_guard lock(folders_mutex);
  return answer(err, next_name(entry));
}

void end_search(FolderEntry* entry, int32_t* err) {
  std::lock_guard lock(folders_mutex);
  searches.erase(entry);
  if (err) *err = 0;
}

}  // namespace

bool natural_less(std::string_view a, std::string_view b) {
  const int order = natural_compare(a, b);
  return order != 0 ? order < 0 : a < b;
}

void reset_folders(const Config&) {
  std::lock_guard lock(folders_mutex);
  searches.clear();
}

}  // namespace host::fw

using host::fw::Ptr;
using host::fw::Service;
using host::fw::Text;
using host::fw::trace;

extern "C" int32_t fw_find_first(FolderEntry* entry, const char* pattern, int32_t* err) {
  const int32_t found = host::fw::find_first(entry, pattern, err);
  trace(Service::find_first, {Ptr{entry}, Text{pattern}, Ptr{err}}, found);
  return found;
}

extern "C" int32_t fw_find_next(FolderEntry* entry, int32_t* err) {
  const int32_t found = host::fw::find_next(entry, err);
  trace(Service::find_next, {Ptr{entry}, Ptr{err}}, found);
  return found;
}

extern "C" void fw_find_close(FolderEntry* entry, int32_t* err) {
  host::fw::end_search(entry, err);
  trace(Service::find_close, {Ptr{entry}, Ptr{err}});
}
