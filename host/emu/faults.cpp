/*
 * Turns a guest address into the text of a fault and ends the run with it. where() looks the
 * address up among the image's functions, and stop_at() and bad_access() put its answer into the
 * line given to fw::fault. FaultNames keeps only a reference to the ElfImage, which must outlive
 * it.
 */
#include "host/emu/faults.h"

#include <algorithm>
#include <cstdio>

#include "host/firmware/fault.h"

namespace host::emu {

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

std::string FaultNames::where(uint32_t pc) const {
  std::string text = hex(pc);
  // Unsigned: a pc below base_ wraps to a large number, so one comparison checks both ends.
  if (pc - base_ < elf_.size) {
    const uint32_t link = pc - base_ + elf_.link_base;
    for (const auto& f : elf_.functions) {
      // A function of size 0 counts as one byte, so it still matches at its exact address.
      if (link >= f.address && link < f.address + std::max<uint32_t>(f.size, 1)) {
        char offset[16];
        std::snprintf(offset, sizeof offset, "+0x%x", link - f.address);
        return text + " (" + f.name + offset + ")";
      }
    }
  }
  return text;
}

void FaultNames::stop_at(uint32_t pc, const std::string& what) const {
  fw::fault("image: at " + where(pc) + ": " + what);
}

void FaultNames::bad_access(const BadAccess& b, const std::string& overflow) const {
  const bool fetch = b.type == UC_MEM_FETCH_UNMAPPED || b.type == UC_MEM_FETCH_PROT;
  const bool write = b.type == UC_MEM_WRITE_UNMAPPED || b.type == UC_MEM_WRITE_PROT;
  // A jump into a guard page is reported as a wild jump, not as a stack overflow.
  std::string what = fetch ? "" : overflow;
  if (what.empty()) {
    what = std::string(fetch   ? "jump to"
                       : write ? "write to"
                               : "read from") +
           " the wild address " + hex(b.address) +
           (fetch ? "" : " (" + std::to_string(b.size) + " bytes)");
  }
  // A jump's fault names the jump, the instruction before the target.
  if (b.exact) stop_at(b.pc, what);
  // Without the hook on each instruction, the emulator tells the block the
  // access came from, not its instruction.
  fw::fault("image: " + what + ", in the code from " + where(b.pc));
}

}  // namespace host::emu
