/*
 * Looks things up in a 32-bit ELF image held in memory and overwrites parts of it in place.
 * Program headers turn addresses into file offsets, section headers lead to the symbol table, and
 * the dynamic segment is walked entry by entry. The lookups build on each other: Patch goes from a
 * name to an address to an offset, and FirstRelocation from a tag to an address to an offset.
 */
#include "tests/support/elf_edit.h"

#include <elf.h>

#include <cstring>

namespace plinkor::test {

// Returns 0 when the four bytes do not all lie in the image, so a caller cannot tell that from a
// stored zero.
uint32_t ElfEdit::Word(std::size_t at) const {
  uint32_t value = 0;
  if (at + 4 <= bytes_.size()) std::memcpy(&value, bytes_.data() + at, 4);
  return value;
}

void ElfEdit::PutWord(std::size_t at, uint32_t value) {
  if (at + 4 <= bytes_.size()) std::memcpy(bytes_.data() + at, &value, 4);
}

void ElfEdit::PutHalf(std::size_t at, uint16_t value) {
  if (at + 2 <= bytes_.size()) std::memcpy(bytes_.data() + at, &value, 2);
}

std::optional<std::size_t> ElfEdit::ProgramHeader(uint32_t type) const {
  if (bytes_.size() < sizeof(Elf32_Ehdr)) return std::nullopt;
  Elf32_Ehdr header;
  std::memcpy(&header, bytes_.data(), sizeof header);
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    const std::size_t at = header.e_phoff + i * sizeof(Elf32_Phdr);
    if (at + sizeof(Elf32_Phdr) > bytes_.size()) break;
    // p_type is the first field of a program header, so the word at its start is the type.
    if (Word(at) == type) return at;
  }
  return std::nullopt;
}

std::optional<std::size_t> ElfEdit::FileOffset(uint32_t address) const {
  Elf32_Ehdr header;
  std::memcpy(&header, bytes_.data(), sizeof header);
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf32_Phdr ph;
    std::memcpy(&ph, bytes_.data() + header.e_phoff + i * sizeof ph, sizeof ph);
    // Compares with p_filesz, so an address the file holds no bytes for, such as one in .bss, has
    // no offset. A segment at offset 0x1000 loaded at 0x8000 maps 0x8010 to 0x1010.
    if (ph.p_type == PT_LOAD && address >= ph.p_vaddr && address - ph.p_vaddr < ph.p_filesz) {
      return std::size_t{ph.p_offset} + (address - ph.p_vaddr);
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> ElfEdit::Symbol(const std::string& name) const {
  const auto sym = Find(name);
  if (!sym) return std::nullopt;
  return sym->first;
}

std::optional<uint32_t> ElfEdit::SymbolSize(const std::string& name) const {
  const auto sym = Find(name);
  if (!sym) return std::nullopt;
  return sym->second;
}

std::optional<std::pair<uint32_t, uint32_t>> ElfEdit::Find(const std::string& name) const {
  Elf32_Ehdr header;
  std::memcpy(&header, bytes_.data(), sizeof header);
  const auto section = [&](std::size_t index) {
    Elf32_Shdr sh;
    std::memcpy(&sh, bytes_.data() + header.e_shoff + index * sizeof sh, sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf32_Shdr table = section(i);
    if (table.sh_type != SHT_SYMTAB) continue;
    // A symbol table's sh_link is the index of its string table, into which st_name is an offset.
    const Elf32_Shdr names = section(table.sh_link);
    for (std::size_t at = 0; at + sizeof(Elf32_Sym) <= table.sh_size; at += sizeof(Elf32_Sym)) {
      Elf32_Sym sym;
      std::memcpy(&sym, bytes_.data() + table.sh_offset + at, sizeof sym);
      if (sym.st_shndx != SHN_UNDEF && sym.st_name < names.sh_size &&
          name == bytes_.c_str() + names.sh_offset + sym.st_name) {
        return std::pair{sym.st_value, sym.st_size};
      }
    }
  }
  return std::nullopt;
}

bool ElfEdit::Patch(const std::string& name, const std::vector<uint32_t>& code) {
  const auto address = Symbol(name);
  if (!address) return false;
  const auto at = FileOffset(*address);
  if (!at || *at + 4 * code.size() > bytes_.size()) return false;
  std::memcpy(bytes_.data() + *at, code.data(), 4 * code.size());
  return true;
}

std::optional<std::size_t> ElfEdit::DynamicEntry(uint32_t tag) const {
  const auto dynamic = ProgramHeader(PT_DYNAMIC);
  if (!dynamic) return std::nullopt;
  // Bytes 4 and 16 of an Elf32_Phdr are p_offset and p_filesz.
  const uint32_t offset = Word(*dynamic + 4);
  const uint32_t size = Word(*dynamic + 16);
  for (std::size_t at = offset; at + 8 <= offset + size; at += 8) {
    if (Word(at) == tag) return at;
    if (Word(at) == DT_NULL) break;
  }
  return std::nullopt;
}

std::optional<std::size_t> ElfEdit::DynamicValue(uint32_t tag) const {
  const auto entry = DynamicEntry(tag);
  if (!entry) return std::nullopt;
  // Gives the place of the value, just after the 4-byte tag, so the caller can replace it as well
  // as read it.
  return *entry + 4;
}

std::optional<std::size_t> ElfEdit::FirstRelocation() const {
  const auto rel = DynamicValue(DT_REL);
  if (!rel) return std::nullopt;
  // DT_REL holds a load address, not a file offset.
  return FileOffset(Word(*rel));
}

}  // namespace plinkor::test
