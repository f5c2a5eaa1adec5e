// Reading the image and placing it. The link keeps its relocations
// (--emit-relocs): each word they name already holds its value for the
// link address, so placing the image elsewhere moves each by what its
// symbol moved, less, for a place-relative one, what the place moved. A
// call to an undefined symbol would be bound to the address the caller
// gives that symbol (the handset image has none). An image linked as a shared object carries a
// loader's relocations instead, which are applied the same way.
#include "host/emu/elf.h"

#include <elf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace host::emu {
namespace {

template <typename T>
T read_at(const std::vector<uint8_t>& file, std::size_t offset, const std::string& what) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) {
    throw ImageError("the image is cut short (" + what + ")");
  }
  T value;
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

struct Sections {
  const std::vector<uint8_t>& file;
  std::vector<Elf32_Shdr> headers;

  std::string name(uint32_t strtab, uint32_t offset) const {
    if (strtab >= headers.size()) return {};
    const Elf32_Shdr& table = headers[strtab];
    // In 64 bits: a crafted table's offset and size must not wrap past the check.
    if (offset >= table.sh_size || uint64_t{table.sh_offset} + table.sh_size > file.size()) {
      return {};
    }
    const char* start = reinterpret_cast<const char*>(file.data() + table.sh_offset + offset);
    return std::string(start, strnlen(start, table.sh_size - offset));
  }
};

void read_relocations(ElfImage& image, const Sections& sections, const Elf32_Ehdr& header) {
  const bool shared = header.e_type == ET_DYN;
  for (const Elf32_Shdr& rel : sections.headers) {
    if (rel.sh_type != SHT_REL && rel.sh_type != SHT_RELA) continue;
    // A shared object's loader relocations are allocated; the relocations
    // an executable's link kept apply to allocated sections.
    const bool dynamic = (rel.sh_flags & SHF_ALLOC) != 0;
    if (dynamic != shared) continue;
    if (!dynamic) {
      if (rel.sh_info >= sections.headers.size()) continue;
      if (!(sections.headers[rel.sh_info].sh_flags & SHF_ALLOC)) continue;
    }
    if (rel.sh_link >= sections.headers.size())
      throw ImageError("a relocation table has no symbols");
    const Elf32_Shdr& symtab = sections.headers[rel.sh_link];
    const std::size_t entry = rel.sh_type == SHT_REL ? sizeof(Elf32_Rel) : sizeof(Elf32_Rela);
    for (std::size_t at = 0; at + entry <= rel.sh_size; at += entry) {
      const auto r = read_at<Elf32_Rel>(sections.file, rel.sh_offset + at, "relocations");
      if (rel.sh_type == SHT_RELA) {
        throw ImageError("the image carries RELA relocations, which ARM links do not make");
      }
      ElfRelocation out{r.r_offset, ELF32_R_TYPE(r.r_info), dynamic, true, false, 0, {}};
      if (const uint32_t index = ELF32_R_SYM(r.r_info); index != 0) {
        const auto sym = read_at<Elf32_Sym>(
            sections.file, symtab.sh_offset + index * sizeof(Elf32_Sym), "symbols");
        out.symbol_value = sym.st_value;
        out.absolute = sym.st_shndx == SHN_ABS;
        if (sym.st_shndx == SHN_UNDEF) {
          out.defined = false;
          out.symbol = sections.name(symtab.sh_link, sym.st_name);
          if (std::ranges::find(image.undefined, out.symbol) == image.undefined.end()) {
            image.undefined.push_back(out.symbol);
          }
        }
      }
      image.relocations.push_back(std::move(out));
    }
  }
}

void read_symbols(ElfImage& image, const Sections& sections) {
  std::optional<uint32_t> init_start, init_end;
  for (const Elf32_Shdr& table : sections.headers) {
    if (table.sh_type != SHT_SYMTAB) continue;
    // In 64 bits: a crafted table's offset and size must not wrap past the check.
    if (table.sh_link >= sections.headers.size() ||
        uint64_t{sections.headers[table.sh_link].sh_offset} +
                sections.headers[table.sh_link].sh_size >
            sections.file.size()) {
      throw ImageError("its symbol names lie outside the file");
    }
    for (std::size_t at = sizeof(Elf32_Sym); at + sizeof(Elf32_Sym) <= table.sh_size;
         at += sizeof(Elf32_Sym)) {
      const auto sym = read_at<Elf32_Sym>(sections.file, table.sh_offset + at, "symbols");
      if (sym.st_shndx == SHN_UNDEF) continue;
      const std::string name = sections.name(table.sh_link, sym.st_name);
      if (name == "ELF_BEGIN") image.image_begin = sym.st_value;
      // A linker script that gathers the constructors into a section of
      // its own marks where they stand.
      if (name == "__init_array_start") init_start = sym.st_value;
      if (name == "__init_array_end") init_end = sym.st_value;
      if (ELF32_ST_TYPE(sym.st_info) == STT_FUNC && !name.empty()) {
        image.functions.push_back({sym.st_value & ~1u, sym.st_size, name});
      }
    }
  }
  std::ranges::sort(image.functions, {}, &ElfImage::Function::address);
  if (init_start && init_end && *init_end > *init_start) {
    image.init_array = {*init_start, *init_end - *init_start};
  }
}

}  // namespace

ElfImage read_elf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ImageError("cannot read the image " + path.string() + ": " + std::strerror(errno) +
                     " (make arm-check links build/arm/Plinkor.elf)");
  }
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  const std::string name = path.string();
  try {
    // Told before its header is read: a short file that is no image is no
    // image, not one cut short.
    if (file.size() < SELFMAG || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
      throw ImageError("it is no ELF file; give the handset image, such as build/arm/Plinkor.elf");
    }
    const auto header = read_at<Elf32_Ehdr>(file, 0, "header");
    if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != EM_ARM) {
      throw ImageError("it is no 32-bit little-endian ARM ELF file");
    }
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN) {
      throw ImageError("it is no linked image (an object file?)");
    }
    // Tables are read entry by entry in our own layout, so their entries
    // must have that size.
    if ((header.e_shnum > 0 && header.e_shentsize != sizeof(Elf32_Shdr)) ||
        (header.e_phnum > 0 && header.e_phentsize != sizeof(Elf32_Phdr))) {
      throw ImageError("its header tables have entries of an unknown size");
    }
    Sections sections{file, {}};
    for (uint32_t i = 0; i < header.e_shnum; ++i) {
      sections.headers.push_back(read_at<Elf32_Shdr>(
          file, std::size_t{header.e_shoff} + i * sizeof(Elf32_Shdr), "section headers"));
    }
    std::vector<Elf32_Phdr> loads;
    for (uint32_t i = 0; i < header.e_phnum; ++i) {
      const auto ph = read_at<Elf32_Phdr>(
          file, std::size_t{header.e_phoff} + i * sizeof(Elf32_Phdr), "program headers");
      if (ph.p_type == PT_LOAD && ph.p_memsz > 0) loads.push_back(ph);
    }
    if (loads.empty()) throw ImageError("it has nothing to load");
    ElfImage image;
    image.link_base = std::ranges::min(loads, {}, &Elf32_Phdr::p_vaddr).p_vaddr;
    uint64_t end = 0;
    for (const auto& ph : loads) end = std::max<uint64_t>(end, uint64_t{ph.p_vaddr} + ph.p_memsz);
    if (end - image.link_base > (64u << 20)) throw ImageError("it spans more than 64 MiB");
    image.size = static_cast<uint32_t>(end - image.link_base);
    image.bytes.assign(image.size, 0);
    for (const auto& ph : loads) {
      if (ph.p_filesz > ph.p_memsz || ph.p_offset > file.size() ||
          file.size() - ph.p_offset < ph.p_filesz) {
        throw ImageError("a segment runs past the end of the file");
      }
      std::memcpy(image.bytes.data() + (ph.p_vaddr - image.link_base), file.data() + ph.p_offset,
                  ph.p_filesz);
    }
    image.entry = header.e_entry;
    if (image.entry < image.link_base || image.entry >= end) {
      throw ImageError("its entry point " + hex(image.entry) + " lies outside it");
    }
    read_relocations(image, sections, header);
    read_symbols(image, sections);
    for (const Elf32_Shdr& section : sections.headers) {
      if (section.sh_type == SHT_INIT_ARRAY && section.sh_size > 0) {
        image.init_array = {section.sh_addr, section.sh_size};
      }
    }
    return image;
  } catch (const ImageError& error) {
    throw ImageError("the image " + name + " cannot be loaded: " + error.what());
  }
}

void place_elf(const ElfImage& image, std::span<uint8_t> out, uint32_t base,
               const std::function<uint32_t(const std::string& symbol)>& bind) {
  std::copy(image.bytes.begin(), image.bytes.end(), out.begin());
  const uint32_t moved = base - image.link_base;
  for (const ElfRelocation& r : image.relocations) {
    if (r.offset < image.link_base || r.offset - image.link_base + 4 > image.size) {
      throw ImageError("a relocation at " + hex(r.offset) + " lies outside the image");
    }
    uint8_t* at = out.data() + (r.offset - image.link_base);
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    // What the symbol moved by, and what the place moved by.
    const uint32_t target =
        r.defined ? (r.absolute ? r.symbol_value : r.symbol_value + moved) : bind(r.symbol);
    const uint32_t symbol_moved = target - r.symbol_value;
    const uint32_t relative = symbol_moved - moved;
    switch (r.type) {
      case R_ARM_NONE:
      case R_ARM_V4BX:
        continue;
      case R_ARM_ABS32:
      case R_ARM_TARGET1:
        word += symbol_moved;
        break;
      case R_ARM_RELATIVE:
        word += moved;
        break;
      case R_ARM_GLOB_DAT:
      case R_ARM_JUMP_SLOT:
        word = target;
        break;
      case R_ARM_REL32:
        word += relative;
        break;
      case R_ARM_PREL31:
        word = (word & 0x80000000u) | ((word + relative) & 0x7FFFFFFFu);
        break;
      case R_ARM_PC24:
      case R_ARM_PLT32:
      case R_ARM_CALL:
      case R_ARM_JUMP24: {
        if (relative == 0) continue;
        // A branch's 24-bit word offset, sign-extended.
        const int32_t offset = static_cast<int32_t>(word << 8) >> 6;
        const int64_t moved_offset = int64_t{offset} + static_cast<int32_t>(relative);
        if (moved_offset < -(int64_t{1} << 25) || moved_offset >= (int64_t{1} << 25)) {
          throw ImageError("the branch at " + hex(r.offset) + " to " + r.symbol +
                           " cannot reach its target");
        }
        word = (word & 0xFF000000u) | ((static_cast<uint32_t>(moved_offset) >> 2) & 0x00FFFFFFu);
        break;
      }
      case R_ARM_THM_PC22:    // Thumb BL
      case R_ARM_THM_JUMP24:  // Thumb B.W
      case R_ARM_THM_JUMP19:
      case R_ARM_THM_PC11:
      case R_ARM_THM_PC9:
      case R_ARM_MOVW_PREL_NC:
      case R_ARM_MOVT_PREL:
        // Place-relative within the image, where placing changes nothing.
        if (relative == 0) continue;
        [[fallthrough]];
      default:
        throw ImageError("relocation type " + std::to_string(r.type) + " at " + hex(r.offset) +
                         " is not supported");
    }
    std::memcpy(at, &word, sizeof word);
  }
}

}  // namespace host::emu
