// Whole runs of the built plinkor: how a run goes and ends, what it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/firmware/display.h"
#include "tests/support/run_program.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kTrack = fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3";

std::vector<std::string> TraceLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The NAME field of a trace line.
std::string NameOf(const std::string& line) {
  const auto first = line.find(' ');
  const auto second = line.find(' ', first + 1);
  return line.substr(second + 1, line.find(' ', second + 1) - second - 1);
}

// The trace's names in order, with the program's run-later release marked.
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& names) {
  auto at = lines.begin();
  for (const std::string& name : names) {
    at = std::find_if(at, lines.end(),
                      [&](const std::string& line) { return NameOf(line) == name; });
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

class PlinkorRun : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy_file(kTrack, folder_.path() / "X.mp3"); }
  ProgramFolder folder_;
};

// The exit key closes the screen; the task ends and ElfKiller, handed to
// run-later, releases the image last.
TEST_F(PlinkorRun, ExitKeyEndsTheProgramThroughItsLifecycle) {
  const ProgramResult result =
      folder_.Run({"--headless", "--keys", "exit", "--trace", "t.log", "X.mp3"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.err.empty()) << result.err;
  const auto lines = TraceLines(folder_.path() / "t.log");
  EXPECT_TRUE(
      InOrder(lines, {"create_task", "ws_format", "task.create", "create_screen", "screen.create",
                      "screen.focus", "screen.paint", "screen.key", "screen.close", "task.message",
                      "task.close", "run_later", "later.run", "free_routine", "free"}));
  // The settings are written before the run's buffers go: showfilename, the
  // first 64-byte block, is the first of them.
  const auto find = [&](const std::string& part, std::vector<std::string>::const_iterator from) {
    return std::find_if(from, lines.end(),
                        [&](const std::string& line) { return line.find(part) != line.npos; });
  };
  const auto name_alloc = find(" alloc 64 = ", lines.begin());
  ASSERT_NE(name_alloc, lines.end());
  const std::string name_free = " free " + name_alloc->substr(name_alloc->rfind(' ') + 1);
  const auto save = find("open \"0:\\\\Zbin\\\\Plinkor.dat\" 33034", lines.begin());
  const auto freed = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.ends_with(name_free);
  });
  ASSERT_NE(save, lines.end());
  ASSERT_NE(freed, lines.end()) << name_free;
  EXPECT_LT(save, freed) << "the settings were saved after" << name_free;
  // The image is the last thing released, and nothing follows it.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(NameOf(lines.back()), "free");
  EXPECT_NE(lines.back().find(" free *"), std::string::npos) << lines.back();
}

TEST_F(PlinkorRun, WithoutTrackTheProgramEndsAtOnce) {
  const ProgramResult result = folder_.Run({"--headless", "--keys", "up", "--trace", "t.log"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = TraceLines(folder_.path() / "t.log");
  EXPECT_TRUE(InOrder(lines, {"run_later", "later.run", "free_routine", "free"}));
  for (const std::string& line : lines) {
    EXPECT_NE(NameOf(line), "create_task");
    EXPECT_NE(NameOf(line), "alloc");
    EXPECT_NE(NameOf(line), "screen.key");
  }
}

// However the run ends, the screen is closed first, so the settings are saved.
struct EndCase {
  const char* name;
  std::vector<std::string> args;
  long close_ms;  // when the screen closes; -1: not checked
};

class PlinkorRunEnd : public PlinkorRun, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PlinkorRunEnd, ClosesTheScreenAndSavesTheSettings) {
  std::vector<std::string> args = {"--headless", "--drive", "0=d0", "--trace", "t.log"};
  fs::create_directories(folder_.path() / "d0");
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  args.push_back("X.mp3");
  const ProgramResult result = folder_.Run(args);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_regular_file(folder_.path() / "d0" / "Zbin" / "Plinkor.dat"));
  const auto lines = TraceLines(folder_.path() / "t.log");
  const auto close = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& l) { return NameOf(l) == "screen.close"; });
  ASSERT_NE(close, lines.end());
  if (GetParam().close_ms >= 0) {
    EXPECT_EQ(std::stol(*close), GetParam().close_ms) << *close;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PlinkorRunEnd,
    ::testing::Values(EndCase{"ExitKey", {"--keys", "wait 100ms; exit"}, 100},
                      EndCase{"MaxTime", {"--max-time", "300ms", "--keys", "wait 10s"}, 300},
                      EndCase{"ScriptDoneNothingPlays", {"--max-time", "60s"}, -1}),
    [](const auto& c) { return std::string(c.param.name); });

struct ShotCase {
  const char* name;
  std::vector<std::string> args;
  int width, height;
};

class Screenshot : public PlinkorRun, public ::testing::WithParamInterface<ShotCase> {};

TEST_P(Screenshot, IsThePngOfTheScreenAtItsSize) {
  std::vector<std::string> args = {"--headless", "--keys", "exit", "--screenshot", "s.png"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  args.push_back("X.mp3");
  const ProgramResult result = folder_.Run(args);
  ASSERT_EQ(result.status, 0) << result.err;
  const auto png = host::fw::load_png(folder_.path() / "s.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, GetParam().width);
  EXPECT_EQ(png->height, GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Screenshot,
                         ::testing::Values(ShotCase{"Default", {}, 132, 176},
                                           ShotCase{"Given", {"--screen", "176x220"}, 176, 220}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(PlinkorRun, UnwritableScreenshotIsAUsageError) {
  const ProgramResult result =
      folder_.Run({"--headless", "--keys", "exit", "--screenshot", "no/such/s.png", "X.mp3"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("no/such/s.png"), std::string::npos) << result.err;
}

// Without a display a run without --headless says so once and runs
// headless in real time.
TEST_F(PlinkorRun, WithoutHeadlessRunsHeadlessAfterOneLine) {
  const ProgramResult result = folder_.Run({"--max-time", "100ms", "--keys", "exit", "X.mp3"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = SplitLines(result.err);
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_NE(lines[0].find("window"), std::string::npos);
}

}  // namespace
}  // namespace plinkor::test
