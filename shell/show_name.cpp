#include "shell/show_name.h"

#include "firmware/memory.h"
#include "shell/bytes.h"
#include "shell/state.h"

namespace {

bool IsContinuation(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// Bytes in the UTF-8 sequence that `lead` begins; 0 when it begins none.
uint32_t SequenceLength(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Where to cut `name` at `limit` bytes without splitting a UTF-8 character:
// back to the start of a sequence that the cut would break. Names in
// Latin-1 are cut at `limit`, unless their last bytes happen to form such a
// sequence.
uint32_t CutPoint(const char* name, uint32_t limit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(name);
  if (!IsContinuation(bytes[limit])) return limit;
  uint32_t lead = limit;
  while (lead > 0 && limit - lead < 3 && IsContinuation(bytes[lead])) --lead;
  const uint32_t length = SequenceLength(bytes[lead]);
  if (length <= limit - lead) return limit;
  for (uint32_t i = 1; i < length; ++i) {
    if (!IsContinuation(bytes[lead + i])) return limit;
  }
  return lead;
}

}  // namespace

const char* ExtractFileName(const char* path) {
  const char* end = path + TextLength(path);
  for (const char* after = end; after != path; --after) {
    if (after[-1] == '\\') return after;
  }
  return path;
}

void UpdateShowName() {
  const char* name = ExtractFileName(filename);
  uint32_t length = TextLength(name, kShowNameSize - 1);
  if (name[length] != 0) length = CutPoint(name, length);
  fw_copy(showfilename, name, length);
  showfilename[length] = 0;
}
