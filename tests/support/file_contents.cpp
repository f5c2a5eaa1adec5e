/*
 * Drains a binary stream into a string or a byte vector, and builds 16-bit samples from such
 * bytes.
 */
#include "tests/support/file_contents.h"

#include <fstream>
#include <iterator>

namespace plinkor::test {

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<int16_t> ReadPcm16(const std::filesystem::path& file) {
  const std::vector<uint8_t> bytes = ReadBytes(file);
  // An odd last byte is dropped: 5 bytes give 2 samples.
  std::vector<int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Low byte first: 0x34, 0x12 give 0x1234.
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

}  // namespace plinkor::test
