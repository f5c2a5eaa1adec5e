// The whole of a file, as the tests read back what plinkor wrote or the
// fixtures they feed it; empty when the file cannot be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plinkor::test {

std::string ReadAll(const std::filesystem::path& file);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& file);
// Signed 16-bit little-endian samples (raw PCM, as the conformance vectors'
// references and the fixtures' .pcm files hold them).
std::vector<int16_t> ReadPcm16(const std::filesystem::path& file);

}  // namespace plinkor::test
