// The handset image as a file: a position-independent ELF32 ARM link
// (ET_DYN) whose dynamic table lists what a plain loader applies: the words
// it moves by the load address, and the calls it would bind to symbols of
// the platform (the handset image leaves none undefined).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace host::emu {

// An image that cannot be read or placed: one line naming the file and why.
struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The most memory an image may ask for, and the largest file read as one.
inline constexpr uint32_t kMaxImageBytes = 8u << 20;
inline constexpr uint32_t kMaxImageFileBytes = 16u << 20;

// One record of the dynamic table (DT_REL or DT_JMPREL).
struct ElfRelocation {
  uint32_t offset;     // the link address of the word it patches
  uint32_t type;       // R_ARM_*
  std::string symbol;  // the name of its undefined symbol, for the loader to bind
  uint32_t value = 0;  // its defined symbol's value (0 when it names none)
  bool moves = false;  // that value is an address of the image, which moves with it
};

struct ElfImage {
  uint32_t link_base = 0;  // the lowest address of any loaded segment
  uint32_t size = 0;       // bytes from link_base to the end of the last segment
  uint32_t entry = 0;      // link address of the entry point
  // The segments' file bytes at their places; the rest of each segment
  // (its bss) is for the loader to clear.
  std::vector<uint8_t> bytes;
  struct Segment {
    uint32_t offset;  // from link_base
    uint32_t file_bytes;
    uint32_t memory_bytes;
  };
  std::vector<Segment> segments;
  std::vector<ElfRelocation> relocations;
  std::vector<std::string> undefined;   // the undefined symbols the relocations use
  std::optional<uint32_t> image_begin;  // link address of ELF_BEGIN, if the image defines it
  // The decoder kit's code, [KIT_BEGIN, KIT_END) in link addresses, if the
  // image marks it (not a loader's business: from the symbol table).
  struct Range {
    uint32_t begin;
    uint32_t end;
  };
  std::optional<Range> kit_code;
  // The functions, for naming a guest address in a fault (from the symbol
  // table, which no loader reads).
  struct Function {
    uint32_t address;
    uint32_t size;
    std::string name;
  };
  std::vector<Function> functions;
};

// Reads and checks an image file: a regular file of sane size, ELF32,
// little-endian, ARM, position-independent, with a dynamic table whose
// every address lies inside the image.
ElfImage read_elf(const std::filesystem::path& path);

// Places the image at guest address `base` as a plain loader does: copies
// the loaded bytes into `out` (image.size bytes), sets the rest of each
// segment to `bss_fill` (zero, as a loader clears it, or what a loader that
// leaves it might), applies the dynamic table's records and nothing else;
// `bind` gives the address of each undefined symbol. Throws ImageError for
// a record it cannot apply.
void place_elf(const ElfImage& image, std::span<uint8_t> out, uint32_t base,
               const std::function<uint32_t(const std::string& symbol)>& bind,
               uint8_t bss_fill = 0);

}  // namespace host::emu
