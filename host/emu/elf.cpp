// Reading the image and placing it, as a plain ELF loader does: the
// program headers say what to copy and where the dynamic table stands; the
// dynamic table says which words to move by the load address (DT_REL) and
// which to bind to the platform's symbols (DT_JMPREL). The section headers
// are read only for the names of functions, which a fault names; a loader
// never needs them.
#include "host/emu/elf.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host::emu {
namespace {

template <typename T>
T read_at(std::span<const uint8_t> bytes, uint64_t offset, const char* what) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
    throw ImageError(std::string("the image is cut short (") + what + ")");
  }
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

// The file, if it is a regular file of a size an image can have, judged on
// the descriptor that reads it (a name may change between a look and a
// read). Opened without blocking, so that a FIFO is refused, not waited on.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    throw ImageError(std::string(std::strerror(errno)) +
                     " (make arm-check links build/arm/Plinkor.elf)");
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw ImageError(std::strerror(errno));
  if (S_ISDIR(status.st_mode)) throw ImageError("it is a folder");
  if (!S_ISREG(status.st_mode)) {
    throw ImageError(S_ISFIFO(status.st_mode)  ? "it is a FIFO, not a file"
                     : S_ISCHR(status.st_mode) ? "it is a device, not a file"
                                               : "it is no regular file");
  }
  if (status.st_size > off_t{kMaxImageFileBytes}) {
    throw ImageError("it is " + std::to_string(status.st_size) + " bytes, more than an image of " +
                     std::to_string(kMaxImageFileBytes >> 20) + " MiB at most");
  }
  std::vector<uint8_t> file(static_cast<std::size_t>(status.st_size));
  std::size_t got = 0;
  while (got < file.size()) {
    const ssize_t n = ::read(fd, file.data() + got, file.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ImageError(std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  file.resize(got);
  return file;
}

struct Sections {
  std::span<const uint8_t> file;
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

// ELF_BEGIN, the kit's code and the functions, from the symbol table.
void read_symbols(ElfImage& image, const Sections& sections) {
  std::optional<uint32_t> kit_begin, kit_end;
  for (const Elf32_Shdr& table : sections.headers) {
    if (table.sh_type != SHT_SYMTAB) continue;
    // In 64 bits: a crafted table's offset and size must not wrap past the check.
    if (table.sh_link >= sections.headers.size() ||
        uint64_t{sections.headers[table.sh_link].sh_offset} +
                sections.headers[table.sh_link].sh_size >
            sections.file.size()) {
      throw ImageError("its symbol names lie outside the file");
    }
    for (uint64_t at = sizeof(Elf32_Sym); at + sizeof(Elf32_Sym) <= table.sh_size;
         at += sizeof(Elf32_Sym)) {
      const auto sym = read_at<Elf32_Sym>(sections.file, table.sh_offset + at, "symbols");
      if (sym.st_shndx == SHN_UNDEF) continue;
      const std::string name = sections.name(table.sh_link, sym.st_name);
      if (name == "ELF_BEGIN") image.image_begin = sym.st_value;
      if (name == "KIT_BEGIN") kit_begin = sym.st_value;
      if (name == "KIT_END") kit_end = sym.st_value;
      if (ELF32_ST_TYPE(sym.st_info) == STT_FUNC && !name.empty()) {
        image.functions.push_back({sym.st_value & ~1u, sym.st_size, name});
      }
    }
  }
  std::ranges::sort(image.functions, {}, &ElfImage::Function::address);
  if (kit_begin && kit_end && *kit_begin < *kit_end)
    image.kit_code = ElfImage::Range{*kit_begin, *kit_end};
}

// The loaded image, addressed as the loader sees it: by link address.
struct Loaded {
  const ElfImage& image;

  // The offset of [address, address + size) in the image, which must lie
  // inside it: every address the dynamic table names is checked so.
  uint32_t at(uint64_t address, uint64_t size, const std::string& what) const {
    if (address < image.link_base || address - image.link_base + size > image.size) {
      throw ImageError("its " + what + " at " + hex(address) + " lies outside it");
    }
    return static_cast<uint32_t>(address - image.link_base);
  }
  uint32_t word(uint64_t address, const std::string& what) const {
    uint32_t value;
    std::memcpy(&value, image.bytes.data() + at(address, 4, what), 4);
    return value;
  }
};

// The records of DT_REL and DT_JMPREL, with the names of the symbols they bind.
void read_dynamic(ElfImage& image, const Elf32_Phdr& dynamic) {
  const Loaded loaded{image};
  std::optional<uint32_t> rel, rel_bytes, jmprel, jmprel_bytes, symtab, strtab, strsz;
  uint32_t rel_entry = sizeof(Elf32_Rel);
  for (uint64_t at = dynamic.p_vaddr;; at += sizeof(Elf32_Dyn)) {
    if (at + sizeof(Elf32_Dyn) > uint64_t{dynamic.p_vaddr} + dynamic.p_memsz) {
      throw ImageError("its dynamic table has no end");
    }
    const uint32_t tag = loaded.word(at, "dynamic table");
    const uint32_t value = loaded.word(at + 4, "dynamic table");
    if (tag == DT_NULL) break;
    switch (tag) {
      case DT_REL:
        rel = value;
        break;
      case DT_RELSZ:
        rel_bytes = value;
        break;
      case DT_RELENT:
        rel_entry = value;
        break;
      case DT_JMPREL:
        jmprel = value;
        break;
      case DT_PLTRELSZ:
        jmprel_bytes = value;
        break;
      case DT_PLTREL:
        if (value != DT_REL) throw ImageError("its PLT relocations are not of the REL kind");
        break;
      case DT_SYMTAB:
        symtab = value;
        break;
      case DT_STRTAB:
        strtab = value;
        break;
      case DT_STRSZ:
        strsz = value;
        break;
      case DT_RELA:
      case DT_RELASZ:
        throw ImageError("it carries RELA relocations, which ARM links do not make");
      case DT_INIT:
      case DT_INIT_ARRAY:
      case DT_PREINIT_ARRAY:
        // The handset's loader runs nothing but the entry.
        throw ImageError("it has constructors for the loader to run (at " + hex(value) +
                         "); the handset's loader runs only the entry");
      default:
        break;  // the hash table, flags and the like: nothing to apply
    }
  }
  if (rel_entry != sizeof(Elf32_Rel)) throw ImageError("its relocations have an unknown size");
  const auto read_symbol = [&](uint32_t index, ElfRelocation& out) {
    if (!symtab || !strtab || !strsz) throw ImageError("its relocations name symbols it lacks");
    const uint64_t entry = uint64_t{*symtab} + uint64_t{index} * sizeof(Elf32_Sym);
    Elf32_Sym sym;
    std::memcpy(
        &sym, image.bytes.data() + loaded.at(entry, sizeof sym, "symbol " + std::to_string(index)),
        sizeof sym);
    const uint32_t names = loaded.at(*strtab, *strsz, "symbol names");
    if (sym.st_name >= *strsz)
      throw ImageError("its symbol " + std::to_string(index) + " has no name");
    const char* start = reinterpret_cast<const char*>(image.bytes.data() + names + sym.st_name);
    if (sym.st_shndx != SHN_UNDEF) {
      out.value = sym.st_value;
      out.moves = sym.st_shndx != SHN_ABS;
      return;
    }
    out.symbol.assign(start, strnlen(start, *strsz - sym.st_name));
    if (out.symbol.empty())
      throw ImageError("its symbol " + std::to_string(index) + " has no name");
    if (std::ranges::find(image.undefined, out.symbol) == image.undefined.end()) {
      image.undefined.push_back(out.symbol);
    }
  };
  const auto read_table = [&](std::optional<uint32_t> address, std::optional<uint32_t> bytes,
                              const char* what) {
    if (!address || !bytes) return;
    const uint32_t start = loaded.at(*address, *bytes, what);
    for (uint32_t at = 0; at + sizeof(Elf32_Rel) <= *bytes; at += sizeof(Elf32_Rel)) {
      Elf32_Rel r;
      std::memcpy(&r, image.bytes.data() + start + at, sizeof r);
      ElfRelocation out{r.r_offset, ELF32_R_TYPE(r.r_info), {}, 0, false};
      if (const uint32_t index = ELF32_R_SYM(r.r_info); index != 0) read_symbol(index, out);
      image.relocations.push_back(std::move(out));
    }
  };
  read_table(rel, rel_bytes, "relocation table");
  read_table(jmprel, jmprel_bytes, "PLT relocation table");
}

}  // namespace

ElfImage read_elf(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::vector<uint8_t> file;
  try {
    file = read_file(path);
  } catch (const ImageError& error) {
    throw ImageError("cannot read the image " + name + ": " + error.what());
  }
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
    if (header.e_type == ET_EXEC) {
      throw ImageError(
          "it is linked for a fixed address, not for a loader to place (link it -pie)");
    }
    if (header.e_type != ET_DYN) throw ImageError("it is no linked image (an object file?)");
    // Tables are read entry by entry in our own layout, so their entries
    // must have that size.
    if ((header.e_shnum > 0 && header.e_shentsize != sizeof(Elf32_Shdr)) ||
        (header.e_phnum > 0 && header.e_phentsize != sizeof(Elf32_Phdr))) {
      throw ImageError("its header tables have entries of an unknown size");
    }
    std::vector<Elf32_Phdr> loads;
    std::optional<Elf32_Phdr> dynamic;
    for (uint32_t i = 0; i < header.e_phnum; ++i) {
      const auto ph = read_at<Elf32_Phdr>(file, uint64_t{header.e_phoff} + i * sizeof(Elf32_Phdr),
                                          "program headers");
      if (ph.p_type == PT_LOAD && ph.p_memsz > 0) loads.push_back(ph);
      if (ph.p_type == PT_DYNAMIC) dynamic = ph;
    }
    if (loads.empty()) throw ImageError("it has nothing to load");
    if (!dynamic) throw ImageError("it has no dynamic table, so no loader could place it");
    ElfImage image;
    image.link_base = std::ranges::min(loads, {}, &Elf32_Phdr::p_vaddr).p_vaddr;
    uint64_t end = 0;
    for (const auto& ph : loads) end = std::max<uint64_t>(end, uint64_t{ph.p_vaddr} + ph.p_memsz);
    if (end - image.link_base > kMaxImageBytes) {
      throw ImageError("it needs " + std::to_string(end - image.link_base) +
                       " bytes of memory, more than the " + std::to_string(kMaxImageBytes >> 20) +
                       " MiB an image may have");
    }
    image.size = static_cast<uint32_t>(end - image.link_base);
    image.bytes.assign(image.size, 0);
    for (const auto& ph : loads) {
      if (ph.p_filesz > ph.p_memsz || ph.p_offset > file.size() ||
          file.size() - ph.p_offset < ph.p_filesz) {
        throw ImageError("a segment runs past the end of the file");
      }
      const uint32_t offset = ph.p_vaddr - image.link_base;
      std::memcpy(image.bytes.data() + offset, file.data() + ph.p_offset, ph.p_filesz);
      image.segments.push_back({offset, ph.p_filesz, ph.p_memsz});
    }
    image.entry = header.e_entry;
    if (image.entry < image.link_base || image.entry >= end) {
      throw ImageError("its entry point " + hex(image.entry) + " lies outside it");
    }
    read_dynamic(image, *dynamic);
    Sections sections{file, {}};
    for (uint32_t i = 0; i < header.e_shnum; ++i) {
      sections.headers.push_back(read_at<Elf32_Shdr>(
          file, uint64_t{header.e_shoff} + i * sizeof(Elf32_Shdr), "section headers"));
    }
    read_symbols(image, sections);
    if (image.image_begin && (*image.image_begin < image.link_base || *image.image_begin >= end)) {
      throw ImageError("its ELF_BEGIN " + hex(*image.image_begin) + " lies outside it");
    }
    return image;
  } catch (const ImageError& error) {
    throw ImageError("the image " + name + " cannot be loaded: " + error.what());
  }
}

void place_elf(const ElfImage& image, std::span<uint8_t> out, uint32_t base,
               const std::function<uint32_t(const std::string& symbol)>& bind, uint8_t bss_fill) {
  std::copy(image.bytes.begin(), image.bytes.end(), out.begin());
  for (const ElfImage::Segment& s : image.segments) {
    std::fill_n(out.begin() + s.offset + s.file_bytes, s.memory_bytes - s.file_bytes, bss_fill);
  }
  const uint32_t moved = base - image.link_base;
  for (const ElfRelocation& r : image.relocations) {
    // In 64 bits: an offset near the top of the address space must not
    // wrap past the check.
    if (r.offset < image.link_base || uint64_t{r.offset} - image.link_base + 4 > image.size) {
      throw ImageError("a relocation at " + hex(r.offset) + " lies outside the image");
    }
    uint8_t* at = out.data() + (r.offset - image.link_base);
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    const auto symbol = [&] {
      return !r.symbol.empty() ? bind(r.symbol) : r.moves ? r.value + moved : r.value;
    };
    switch (r.type) {
      case R_ARM_NONE:
        continue;
      case R_ARM_RELATIVE:
        word += moved;
        break;
      case R_ARM_ABS32:
        word += symbol();
        break;
      case R_ARM_GLOB_DAT:
      case R_ARM_JUMP_SLOT:
        word = symbol();
        break;
      default:
        throw ImageError("relocation type " + std::to_string(r.type) + " at " + hex(r.offset) +
                         " is none a loader applies");
    }
    std::memcpy(at, &word, sizeof word);
  }
}

}  // namespace host::emu
