// The settings file "0:\Zbin\Plinkor.dat": the playlist and the four switches,
// read once at start-up over the defaults and written once at close, whole
// or not at all.
//
// Layout, with no header: a count byte N; N entries, each a 16-bit
// little-endian length L (the path's characters plus its terminating zero)
// followed by those L bytes; then loop, SoftVol, randomplay and Volume, one
// byte each. A file written by the handset loads here and back unchanged.
//
// The loader trusts nothing in the file beyond what fits: a file that ends
// early leaves every field it did not reach as it was (the count already
// read stands), and a count or length too large for the playlist store is
// read past rather than into memory, so the switches behind it still load.
#include "shell/settings.h"

#include <cstdint>

#include "firmware/files.h"
#include "shell/bytes.h"
#include "shell/state.h"

namespace {

constexpr char kParamsPath[] = "0:\\Zbin\\Plinkor.dat";
// The next settings, until they are whole.
constexpr char kNewParamsPath[] = "0:\\Zbin\\Plinkor.new";

// True when all `size` bytes came; a short read is the end of the file.
bool ReadExactly(int32_t handle, void* dest, uint32_t size) {
  return fw_read(handle, dest, size, &err) == static_cast<int32_t>(size);
}

// Reads past `size` bytes that have no place in memory.
bool SkipBytes(int32_t handle, uint32_t size) {
  uint8_t scratch[64];
  while (size > 0) {
    uint32_t step = size < sizeof scratch ? size : static_cast<uint32_t>(sizeof scratch);
    if (!ReadExactly(handle, scratch, step)) return false;
    size -= step;
  }
  return true;
}

bool HoldsZero(const char* slot) {
  return TextLength(slot, kPathSize) < kPathSize;
}

// Every loaded slot must stay a zero-terminated path within its 256 bytes,
// whatever the file held. An entry read whole ends right after its bytes (an
// entry without its final zero keeps all its characters); one longer than
// the slot loses the characters past the 255th. A slot the file left
// unfinished keeps its unread bytes, and is closed at its last byte only if
// no zero stands in it at all.
void EndSlot(char* slot, uint32_t stored, bool whole) {
  if (!whole) {
    if (!HoldsZero(slot)) slot[kPathSize - 1] = 0;
  } else if (stored == kPathSize) {
    slot[kPathSize - 1] = 0;
  } else if (stored == 0 || slot[stored - 1] != 0) {
    slot[stored] = 0;
  }
}

// Reads one entry's `len` path bytes: as many as fit into `slot`, the rest
// (all of them when `slot` is null, an entry past the 128th) read past.
// False when the file ends inside the entry.
bool ReadEntry(int32_t handle, char* slot, uint32_t len) {
  uint32_t stored = 0;
  if (slot != nullptr) stored = len < kPathSize ? len : kPathSize;
  bool whole = stored == 0 || ReadExactly(handle, slot, stored);
  if (whole) whole = SkipBytes(handle, len - stored);
  if (slot != nullptr) EndSlot(slot, stored, whole);
  return whole;
}

void ReadParams(int32_t handle) {
  uint8_t count = 0;
  if (!ReadExactly(handle, &count, 1)) return;
  // The store's zero-filled part holds 128 slots, and so do the menu and the
  // playlist view: entries past the 128th are read past and dropped.
  numfiles = count < kMaxFiles ? count : static_cast<uint8_t>(kMaxFiles);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t len[2];
    if (!ReadExactly(handle, len, 2)) return;
    char* slot = i < kMaxFiles ? files + i * kPathSize : nullptr;
    if (!ReadEntry(handle, slot, static_cast<uint32_t>(len[0] | len[1] << 8))) return;
  }
  // Taken as stored: the parts that use the switches cope with other values.
  uint8_t value = 0;
  if (!ReadExactly(handle, &value, 1)) return;
  loop = value;
  if (!ReadExactly(handle, &value, 1)) return;
  SoftVol = static_cast<int8_t>(value);
  if (!ReadExactly(handle, &value, 1)) return;
  randomplay = static_cast<int8_t>(value);
  if (!ReadExactly(handle, &value, 1)) return;
  Volume = value;
}

// True when the file took all `size` bytes.
bool WriteAll(int32_t handle, const void* source, uint32_t size) {
  return fw_write(handle, source, size, &err) == static_cast<int32_t>(size);
}

// One entry: L, then the slot's path with its zero. Only a slot that broke
// its limit has no zero in its 256 bytes: its first 255 characters go, and
// the zero the reader expects as the entry's last byte.
bool WriteEntry(int32_t handle, const char* slot) {
  static const uint8_t kZero = 0;
  const uint32_t chars = TextLength(slot, kPathSize - 1);
  const uint32_t len = chars + 1;
  uint8_t header[2];
  PutLe16(header, static_cast<uint16_t>(len));
  if (!WriteAll(handle, header, 2)) return false;
  if (slot[chars] == 0) return WriteAll(handle, slot, len);
  return WriteAll(handle, slot, chars) && WriteAll(handle, &kZero, 1);
}

// The whole file; false at the first write the file did not take whole.
bool WriteParams(int32_t handle) {
  if (!WriteAll(handle, &numfiles, 1)) return false;
  for (uint32_t i = 0; i < numfiles; ++i) {
    if (!WriteEntry(handle, files + i * kPathSize)) return false;
  }
  const uint8_t switches[4] = {loop, static_cast<uint8_t>(SoftVol),
                               static_cast<uint8_t>(randomplay), Volume};
  return WriteAll(handle, switches, 4);
}

}  // namespace

void LoadParams() {
  int32_t handle = fw_open(kParamsPath, kOpenRead, 0, &err);
  if (handle != -1) ReadParams(handle);
  fw_close(handle, &err);
}

void SaveParams() {
  // The new file is written whole under another name and takes the place of
  // the old one only once every byte went in: on a full disk, or any other
  // failure, the old settings stay as they were and the next start has them.
  int32_t handle = fw_open(kNewParamsPath, kOpenCreate, kModeCreate, &err);
  if (handle == -1) return;
  const bool written = WriteParams(handle);
  fw_close(handle, &err);
  if (!written || fw_rename(kNewParamsPath, kParamsPath, &err) != 0) {
    fw_unlink(kNewParamsPath, &err);
  }
}
