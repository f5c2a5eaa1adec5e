/*
 * Opens a sound file with libsndfile, sizes one buffer from the header's frame and channel counts,
 * and reads the samples into it as 16-bit values.
 */
#include "tests/support/wave_file.h"

#include <sndfile.h>

#include <memory>

namespace plinkor::test {

std::optional<WaveFile> ReadWaveFile(const std::filesystem::path& path) {
  SF_INFO info{};
  const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info),
                                                         sf_close);
  if (!file) return std::nullopt;
  WaveFile wave{info.samplerate, info.channels, info.format, {}};
  wave.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t read =
      sf_read_short(file.get(), wave.samples.data(), static_cast<sf_count_t>(wave.samples.size()));
  // Cuts the buffer to the values really read, which may be fewer than the header promised.
  wave.samples.resize(static_cast<std::size_t>(read));
  return wave;
}

}  // namespace plinkor::test
