// The handset image as a file: an ELF32 ARM executable whose relocations
// were kept by the link, so that it can be placed at any address, and which
// leaves no symbol undefined (the decoder kit is linked in).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace host::emu {

// An image that cannot be read or placed: one line naming the file and why.
struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ElfRelocation {
  uint32_t offset;        // the link address of the word it patches
  uint32_t type;          // R_ARM_*
  bool dynamic;           // a loader's relocation (.rel.dyn), not one the link kept
  bool defined;           // the symbol lies in the image (or there is none)
  bool absolute;          // the symbol is absolute (SHN_ABS): it does not move
  uint32_t symbol_value;  // its link address; 0 for an undefined one
  std::string symbol;     // the name of an undefined symbol
};

struct ElfImage {
  uint32_t link_base = 0;      // the lowest address of any loaded segment
  uint32_t size = 0;           // bytes from link_base to the end of the last segment
  uint32_t entry = 0;          // link address of the entry point
  std::vector<uint8_t> bytes;  // the segments at their places, bss zero
  std::vector<ElfRelocation> relocations;
  std::vector<std::string> undefined;   // the undefined symbols the relocations use
  std::optional<uint32_t> image_begin;  // link address of ELF_BEGIN, if the image defines it
  // The functions, for naming a guest address in a fault.
  struct Function {
    uint32_t address;
    uint32_t size;
    std::string name;
  };
  std::vector<Function> functions;
  std::optional<std::pair<uint32_t, uint32_t>> init_array;  // link address and bytes
};

// Reads and checks an image file: ELF32, little-endian, ARM, executable or
// shared object, segments within 32 bits.
ElfImage read_elf(const std::filesystem::path& path);

// Copies the image into `out` (image.size bytes) as it stands at guest
// address `base`, applying every relocation; `bind` gives the address of
// each undefined symbol. Throws ImageError for a relocation it cannot apply.
void place_elf(const ElfImage& image, std::span<uint8_t> out, uint32_t base,
               const std::function<uint32_t(const std::string& symbol)>& bind);

}  // namespace host::emu
