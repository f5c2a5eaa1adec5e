// Faults inside the image: each ends the run (fw::fault) with one line
// naming the guest address and, where the image's symbols tell it, the
// function and the offset in it.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>

#include "host/emu/elf.h"

namespace host::emu {

// `value` as 0x and eight hexadecimal digits (more if it needs them).
std::string hex(uint64_t value);

// A memory access the processor could not make.
struct BadAccess {
  uc_mem_type type;
  uint64_t address;
  int size;
  uint32_t pc;
  bool exact = false;  // `pc` is the instruction's, not its block's
};

class FaultNames {
 public:
  // The image `elf` as placed at guest address `base`.
  FaultNames(const ElfImage& elf, uint32_t base) : elf_(elf), base_(base) {}

  // The guest address `pc`, with its function where it lies in one.
  std::string where(uint32_t pc) const;
  // "image: at PC (function+offset): what".
  [[noreturn]] void stop_at(uint32_t pc, const std::string& what) const;
  // `overflow` says which stack's guard page the access hit, if one.
  [[noreturn]] void bad_access(const BadAccess& access, const std::string& overflow) const;

 private:
  const ElfImage& elf_;
  uint32_t base_;
};

}  // namespace host::emu
