// A temporary tree of drive folders for a run of the player: 0 (with its
// Zbin folder), 1, 2 and 4 under a fresh folder, removed with the object.
// The tests' harness and the fuzz targets' drives are both built on it.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "host/firmware/firmware.h"

namespace plinkor::test {

class DriveTree {
 public:
  static constexpr std::array<int, 4> kNumbers = {0, 1, 2, 4};

  // The tree under a new folder of the temporary folder named PREFIX-XXXXXX.
  explicit DriveTree(std::string_view prefix);
  ~DriveTree();
  DriveTree(const DriveTree&) = delete;
  DriveTree& operator=(const DriveTree&) = delete;

  // The host folder behind drive 0, 1, 2 or 4.
  std::filesystem::path drive(int number) const;
  // `config` with every drive mapped to the tree's folder, and no other.
  host::fw::Config mapped(host::fw::Config config) const;

 private:
  std::filesystem::path root_;
};

}  // namespace plinkor::test
