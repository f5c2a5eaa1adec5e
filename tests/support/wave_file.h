// WAVE files the tests read back (captures, decodes, rips), through libsndfile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace plinkor::test {

struct WaveFile {
  int rate = 0;
  int channels = 0;
  int format = 0;                // libsndfile's SF_FORMAT_* bits
  std::vector<int16_t> samples;  // channels interleaved
};

// The file at `path`, its samples as 16-bit values; nullopt when it cannot
// be read as a sound file.
std::optional<WaveFile> ReadWaveFile(const std::filesystem::path& path);

}  // namespace plinkor::test
