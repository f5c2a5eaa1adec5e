// make install and make uninstall, into a prefix of the test's own: what
// the install puts, that the installed plinkor runs the installed handset
// image for --image without a file, and that the uninstall takes away
// exactly what the install put.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> FilesUnder(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::ranges::sort(files);
  return files;
}

TEST(Install, PutsTheProgramAndItsImageAndTakesThemAwayAgain) {
  if (!fs::exists(PLINKOR_IMAGE)) GTEST_SKIP() << "no image at " << PLINKOR_IMAGE;
  ProgramFolder folder;
  const fs::path prefix = folder.path() / "prefix";
  // Another program's file in a shared folder, which the uninstall leaves.
  fs::create_directories(prefix / "share/applications");
  folder.Write("prefix/share/applications/other.desktop", "[Desktop Entry]\n");

  const ShellResult installed = Shell("cmake --install " + ShellQuoted(PLINKOR_BUILD_DIR) +
                                      " --prefix " + ShellQuoted(prefix.string()));
  ASSERT_EQ(installed.status, 0) << installed.out;
  const std::vector<std::string> expected = {
      "bin/plinkor",
      "lib/plinkor/plinkor-image.so",
      "lib/plinkor/plinkor-window.so",
      "share/applications/other.desktop",
      "share/applications/plinkor.desktop",
      "share/doc/plinkor/LICENSE",
      "share/doc/plinkor/README.md",
      "share/doc/plinkor/docs/screenshot.png",
      "share/plinkor/Plinkor.elf",
      "share/plinkor/demo.mp3",
      "share/plinkor/installed-files",
  };
  EXPECT_EQ(FilesUnder(prefix), expected);
  EXPECT_EQ(ReadAll(prefix / "share/plinkor/Plinkor.elf"), ReadAll(PLINKOR_IMAGE));

  // --image alone: the installed image runs (only an image run counts its
  // instructions).
  fs::create_directories(folder.path() / "d0");
  const ShellResult ran =
      Shell(ShellQuoted((prefix / "bin/plinkor").string()) +
            " --headless --max-time 1s --drive 0=" + ShellQuoted((folder.path() / "d0").string()) +
            " --image --image-counts " + ShellQuoted((folder.path() / "counts.json").string()) +
            " " + ShellQuoted((prefix / "share/plinkor/demo.mp3").string()));
  ASSERT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ReadAll(folder.path() / "counts.json").find("\"main\""), std::string::npos);

  const ShellResult removed =
      Shell(ShellQuoted(std::string(PLINKOR_SOURCE_DIR) + "/scripts/uninstall") + " " +
            ShellQuoted(prefix.string()));
  ASSERT_EQ(removed.status, 0) << removed.out;
  EXPECT_EQ(FilesUnder(prefix), std::vector<std::string>{"share/applications/other.desktop"});
  EXPECT_FALSE(fs::exists(prefix / "share/plinkor"));
  EXPECT_FALSE(fs::exists(prefix / "lib/plinkor"));
  EXPECT_FALSE(fs::exists(prefix / "share/doc/plinkor"));
}

}  // namespace
}  // namespace plinkor::test
