// The file browser over any folder listings: any names (any bytes, any
// length, one that fills the entry record without a zero) in any number,
// walked with any keys. The folder search the player calls is this
// target's own (the link wraps fw_find_first, fw_find_next and
// fw_find_close), so a name can hold bytes that no host folder can.
//
// Input: a 16-bit little-endian count K, K key bytes, then listings, each a
// 16-bit count of names followed by the names, each a length byte and its
// bytes. Every search takes the next listing, round again after the last. A
// key byte's low three bits choose the key, the rest a repeat count.
//
// Checked: every search is closed before the next starts and uses one
// record; curpath always ends within its 256 bytes; the playlist holds at
// most 128 entries, each a path of at most 255 characters on a drive, named
// for an MP3 file; the run ends without a fault, a leak or an open file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/folders.h"
#include "firmware/keys.h"
#include "fuzz/support/run.h"
#include "host/firmware/kernel.h"
#include "host/firmware/memory.h"
#include "host/firmware/text.h"
#include "shell/state.h"

namespace {

namespace fuzz = plinkor::fuzz;

constexpr int32_t kKeys[] = {kKeySoftLeft, kKeySoftRight, kKeySelect, kKeyExit,
                             kKeyUp,       kKeyDown,      kKeyLeft,   kKeyRight};
constexpr std::size_t kMaxNames = 400;

using Listing = std::vector<std::string>;

struct Search {
  std::vector<Listing> listings;
  std::size_t next_listing = 0;
  const FolderEntry* open = nullptr;  // the record of the search under way
  const Listing* names = nullptr;
  std::size_t next_name = 0;
};

Search search;

class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ == size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
  std::string bytes(std::size_t count) {
    count = std::min(count, size_ - at_);
    std::string text(reinterpret_cast<const char*>(data_ + at_), count);
    at_ += count;
    return text;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::vector<Listing> ReadListings(Reader& in) {
  std::vector<Listing> listings;
  while (!in.done()) {
    Listing names;
    const std::size_t count = std::min<std::size_t>(in.word(), kMaxNames);
    for (std::size_t i = 0; i < count && !in.done(); ++i) names.push_back(in.bytes(in.byte()));
    listings.push_back(std::move(names));
  }
  return listings;
}

// The name as the firmware puts it into the record: cut to the record's
// 203 bytes, with a zero behind it only when there is room.
int32_t Hand(FolderEntry* entry) {
  if (search.names == nullptr || search.next_name >= search.names->size()) return 0;
  const std::string& name = (*search.names)[search.next_name++];
  std::memset(entry->name, 0, sizeof entry->name);
  std::memcpy(entry->name, name.data(), std::min(name.size(), sizeof entry->name));
  return 1;
}

void CheckRecord(FolderEntry* entry, const char* service) {
  fuzz::require(host::fw::find_block(entry).has_value(), "the search record is no block");
  host::fw::check_span(entry, sizeof *entry, service);
}

bool Ends(const char* text, uint32_t size) {
  return std::memchr(text, 0, size) != nullptr;
}

bool IsMp3Path(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n < 6 || n > kPathSize - 1 || path[1] != ':' || path[2] != '\\') return false;
  if (std::strchr("0124", path[0]) == nullptr) return false;
  return (path[n - 3] == 'm' || path[n - 3] == 'M') && (path[n - 2] == 'p' || path[n - 2] == 'P') &&
         path[n - 1] == '3';
}

void CheckPlaylist() {
  for (uint32_t i = 0; i < numfiles; ++i) {
    const char* slot = files + i * kPathSize;
    fuzz::require(Ends(slot, kPathSize) && IsMp3Path(slot),
                  "a playlist entry that is no MP3 file's full path");
  }
}

// curpath holds its zero from the moment the drive list is first shown (its
// start-up content is the fresh block's), for as long as the player runs.
void CheckState() {
  if (!host::fw::screen_open()) return;
  fuzz::require(Ends(curpath, kPathSize), "curpath without its zero");
  fuzz::require(numfiles <= kMaxFiles, "more than 128 playlist entries");
  CheckPlaylist();
}

void Press(int32_t code, int count = 1) {
  for (int i = 0; i < count; ++i) {
    fuzz::press(code, kKeyPress);
    CheckState();
  }
}

void Open(int32_t code) {
  fuzz::press(code, kKeyPress);
}

}  // namespace

extern "C" {

int32_t __wrap_fw_find_first(FolderEntry* entry, const char* pattern, int32_t* error_word) {
  fuzz::require(search.open == nullptr, "a search started before the last one was closed");
  CheckRecord(entry, "find_first (0x6B)");
  fuzz::require(host::fw::checked_text(pattern, "find_first (0x6B)").has_value(),
                "a search without a pattern");
  search.open = entry;
  search.names = nullptr;
  search.next_name = 0;
  if (!search.listings.empty()) {
    search.names = &search.listings[search.next_listing++ % search.listings.size()];
  }
  *error_word = 0;
  return Hand(entry);
}

int32_t __wrap_fw_find_next(FolderEntry* entry, int32_t* error_word) {
  fuzz::require(entry == search.open, "find_next on a record with no search");
  CheckRecord(entry, "find_next (0x6C)");
  *error_word = 0;
  return Hand(entry);
}

void __wrap_fw_find_close(FolderEntry* entry, int32_t* error_word) {
  fuzz::require(entry == search.open, "find_close on a record with no search");
  search.open = nullptr;
  *error_word = 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const fuzz::Drives drives;
  Reader in(data, size);
  const std::string keys = in.bytes(in.word());
  fuzz::guarded([&] {
    search = Search{ReadListings(in)};
    drives.clear();
    fuzz::boot(drives);
    fuzz::start("0:\\none.mp3");
    // The main menu's second item opens the drive list.
    Open(kKeySoftRight);
    Open(kKeyDown);
    Open(kKeySelect);
    for (const char key : keys) {
      const auto byte = static_cast<uint8_t>(key);
      Press(kKeys[byte & 7], (byte >> 3) + 1);
    }
    fuzz::finish();
    fuzz::require(search.open == nullptr, "a search left open");
  });
  return 0;
}

}  // extern "C"
