// Where the benchmarks find their three-minute tracks (made by
// `scripts/make-fixtures DIR --bench`): the folder in $PLINKOR_BENCH_TRACKS,
// which scripts/bench sets, else the build's fixtures.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace plinkor::bench {

struct Track {
  std::filesystem::path folder;  // the host folder, mapped to drive 4
  std::string name;              // the file in it
};

// The track `name`, or the fixtures' 20-second demo track in its place when
// the long tracks have not been made, so that the cases still run.
inline Track bench_track(const std::string& name) {
  const char* env = std::getenv("PLINKOR_BENCH_TRACKS");
  const std::filesystem::path folder =
      env != nullptr && *env != '\0' ? std::filesystem::path(env) : PLINKOR_FIXTURES;
  if (std::filesystem::exists(folder / name)) return {folder, name};
  return {PLINKOR_FIXTURES, "demo.mp3"};
}

}  // namespace plinkor::bench
