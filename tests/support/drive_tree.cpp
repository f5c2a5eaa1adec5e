/*
 * Makes a uniquely named folder tree to serve as the player's drives, points a firmware
 * configuration at it and deletes it on destruction.
 */
#include "tests/support/drive_tree.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace plinkor::test {
namespace {

std::filesystem::path MakeRoot(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so pattern must be writable and afterwards holds the real
  // path.
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), pattern);
  return pattern;
}

}  // namespace

DriveTree::DriveTree(std::string_view prefix) : root_(MakeRoot(prefix)) {
  for (int number : kNumbers) std::filesystem::create_directories(drive(number));
  std::filesystem::create_directories(drive(0) / "Zbin");
}

DriveTree::~DriveTree() {
  // Given an error code, remove_all reports a failed deletion there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path DriveTree::drive(int number) const {
  return root_ / std::to_string(number);
}

host::fw::Config DriveTree::mapped(host::fw::Config config) const {
  config.drives.clear();
  for (int number : kNumbers) config.drives[number] = drive(number);
  return config;
}

}  // namespace plinkor::test
