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

}  // namespace plinkor::test
