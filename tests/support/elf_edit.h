// A linked handset image opened for a test to spoil: its bytes, and where
// in them a function, a dynamic table entry or a relocation record stands,
// read from the ELF headers independently of the emulator's loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plinkor::test {

class ElfEdit {
 public:
  explicit ElfEdit(std::string bytes) : bytes_(std::move(bytes)) {}

  std::string& bytes() { return bytes_; }

  uint32_t Word(std::size_t at) const;
  void PutWord(std::size_t at, uint32_t value);
  void PutHalf(std::size_t at, uint16_t value);

  // The file offset of the byte at link address `address`, through the
  // loaded segments.
  std::optional<std::size_t> FileOffset(uint32_t address) const;
  // The link address of the symbol `name` (the symbol table).
  std::optional<uint32_t> Symbol(const std::string& name) const;
  // Its size in bytes.
  std::optional<uint32_t> SymbolSize(const std::string& name) const;
  // Writes `code` over the first instructions of function `name`; false
  // when there is no such function.
  bool Patch(const std::string& name, const std::vector<uint32_t>& code);
  // The file offset of the first dynamic table entry with tag `tag` (its
  // tag word; the value follows).
  std::optional<std::size_t> DynamicEntry(uint32_t tag) const;
  // The file offset of the value of that entry.
  std::optional<std::size_t> DynamicValue(uint32_t tag) const;
  // The file offset of the first record of the table that DT_REL names.
  std::optional<std::size_t> FirstRelocation() const;
  // The file offset of the first program header of type `type`.
  std::optional<std::size_t> ProgramHeader(uint32_t type) const;

 private:
  std::optional<std::pair<uint32_t, uint32_t>> Find(const std::string& name) const;
  std::string bytes_;
};

}  // namespace plinkor::test
