// The demo a new user runs first (make demo plays it after a quiet build):
// without a display it plays the demo track headless and says so, and
// where its sound and last screen went, in one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/wave_file.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;

TEST(Demo, PlaysHeadlessAndSaysWhatAndWhereInOneLine) {
#ifdef PLINKOR_CROSS_BUILD
  GTEST_SKIP() << "the demo script runs the build's plinkor itself, which is for another machine";
#endif
  ProgramFolder folder;
  const fs::path out = folder.path() / "out";
  fs::create_directories(out);
  const ShellResult result =
      Shell("env -u DISPLAY -u WAYLAND_DISPLAY " +
            ShellQuoted(std::string(PLINKOR_SOURCE_DIR) + "/scripts/demo") + " " +
            ShellQuoted(PLINKOR_BUILD_DIR) + " " + ShellQuoted(out.string()));
  ASSERT_EQ(result.status, 0) << result.out;
  const auto lines = SplitLines(result.out);
  ASSERT_EQ(lines.size(), 1u) << result.out;
  EXPECT_EQ(lines[0].rfind("demo: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("demo.mp3"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find((out / "demo.wav").string()), std::string::npos) << lines[0];
  const auto wave = ReadWaveFile(out / "demo.wav");
  ASSERT_TRUE(wave.has_value());
  // The tune lasts 20 s.
  EXPECT_GE(wave->samples.size(), static_cast<std::size_t>(20 * wave->rate));
  EXPECT_TRUE(fs::is_regular_file(out / "demo.png"));
}

}  // namespace
}  // namespace plinkor::test
