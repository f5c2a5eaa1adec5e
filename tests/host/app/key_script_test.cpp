// Key scripts, through the program: what reaches the key method, when, and
// what a script can do besides keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace plinkor::test {
namespace {

// "MS CODE" for every key the trace shows reaching the key method.
std::vector<std::string> KeysSeen(const std::filesystem::path& trace) {
  // Each entry is built from three fields of a matching trace line, so a test can compare delivery
  // time, key code and event kind as one string. Lines without the method's name are passed over.
  std::vector<std::string> keys;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(" screen.key ");
    if (at == std::string::npos) continue;
    // "MS 0x137 screen.key @N CODE KIND"
    std::vector<std::string> fields;
    // The bound is <= so that a line ending in a blank still gives its empty last field. When no
    // blank is left, find returns npos and min cuts the field at the line's end, which puts start
    // past the size and ends the loop.
    for (std::size_t start = 0; start <= line.size();) {
      const auto end = std::min(line.find(' ', start), line.size());
      fields.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    // With "1500 0x137 screen.key @N 59 403" fields 0, 4 and 5 give "1500 59 403". Two blanks in a
    // row would make an empty field and shift these indices.
    keys.push_back(fields[0] + " " + fields[4] + " " + fields[5]);
  }
  return keys;
}

struct ScriptCase {
  const char* name;
  const char* script;  // "@" + a file holding file_text, or the script itself
  const char* file_text;
  std::vector<std::string> keys;  // "MS CODE KIND"
};

class Script : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(Script, DeliversItsKeysInOrderAndOnTime) {
  ProgramFolder folder;
  folder.Write("a.mp3", "not a track");
  // The name written here must match the "@script.keys" of the case; a null file_text means the
  // script stands in the argument itself.
  if (GetParam().file_text) folder.Write("script.keys", GetParam().file_text);
  const ProgramResult result = folder.Run({"--headless", "--max-time", "10s", "--keys",
                                           GetParam().script, "--trace", "t.log", "a.mp3"});
  ASSERT_EQ(result.status, kNothingPlayed) << result.err;
  // The whole list is compared, so a missing, extra, late or reordered key fails. In
  // WaitsMoveTheClock the waits add up: 1500 ms, then 1500 + 2000 = 3500 ms. In
  // NothingAfterTheMaxTime the 20 s wait runs past the 10 s limit, so the second "up" must not
  // appear.
  EXPECT_EQ(KeysSeen(folder.path() / "t.log"), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Script,
    ::testing::Values(
        ScriptCase{"Names",
                   "up;down;left;right",
                   nullptr,
                   {"0 59 403", "0 60 403", "0 61 403", "0 62 403"}},
        ScriptCase{"CodesAndRepeats",
                   "7 x2; 255;down x3",
                   nullptr,
                   {"0 7 403", "0 7 403", "0 255 403", "0 60 403", "0 60 403", "0 60 403"}},
        ScriptCase{"RepeatWithoutBlank", "60x2", nullptr, {"0 60 403", "0 60 403"}},
        ScriptCase{"WaitsMoveTheClock",
                   "up; wait 1500ms; up; wait 2s; up",
                   nullptr,
                   {"0 59 403", "1500 59 403", "3500 59 403"}},
        ScriptCase{"WaitIdle", "up; wait idle; up", nullptr, {"0 59 403", "0 59 403"}},
        ScriptCase{"FileWithCommentsAndLines",
                   "@script.keys",
                   "# a comment\nup ; down\n\n  right x2  # trailing\n",
                   {"0 59 403", "0 60 403", "0 62 403", "0 62 403"}},
        ScriptCase{"NothingAfterTheMaxTime", "up; wait 20s; up", nullptr, {"0 59 403"}}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(Script, ShotWritesAScreenshot) {
  ProgramFolder folder;
  folder.Write("a.mp3", "not a track");
  const ProgramResult result =
      folder.Run({"--headless", "--max-time", "1s", "--keys", "wait 100ms; shot s.png", "a.mp3"});
  ASSERT_EQ(result.status, kNothingPlayed) << result.err;
  // The script names the file relatively, so it must land in the run's folder.
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "s.png"));
}

}  // namespace
}  // namespace plinkor::test
