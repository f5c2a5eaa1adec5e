// The files plinkor writes for its user (--decode OUT, --audio-out,
// --trace, --screenshot, a script's shot): a name that is the track, a link
// to a file or to nowhere, or a second name of a file is refused in one
// line, exit 2, before anything is written; the track and the other file
// stay as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using plinkor::test::ProgramFolder;
using plinkor::test::ProgramResult;
using plinkor::test::ReadAll;

TEST(Outputs, ANameThatWouldDestroyAFileIsRefused) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& folder);
    std::vector<std::string> args;
  };
  const auto none = [](const fs::path&) {};
  const Case kCases[] = {
      {"decode onto the track", none, {"--decode", "song.mp3", "song.mp3"}},
      {"audio-out onto the track", none, {"--headless", "--audio-out", "song.mp3", "song.mp3"}},
      {"trace onto the track", none, {"--headless", "--trace", "song.mp3", "song.mp3"}},
      {"trace through a link to the track",
       [](const fs::path& f) { fs::create_symlink(f / "song.mp3", f / "t.log"); },
       {"--headless", "--trace", "t.log", "song.mp3"}},
      {"screenshot through a link to a file",
       [](const fs::path& f) { fs::create_symlink(f / "other.txt", f / "end.png"); },
       {"--headless", "--screenshot", "end.png", "song.mp3"}},
      {"shot through a link to nowhere",
       [](const fs::path& f) { fs::create_symlink(f / "nowhere.png", f / "s.png"); },
       {"--headless", "--keys", "shot s.png", "song.mp3"}},
      {"decode into a second name of a file",
       [](const fs::path& f) { fs::create_hard_link(f / "other.txt", f / "out.wav"); },
       {"--decode", "song.mp3", "out.wav"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder;
    fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3", folder.path() / "song.mp3");
    const std::string track = ReadAll(folder.path() / "song.mp3");
    folder.Write("other.txt", "keep me");
    c.plant(folder.path());
    const ProgramResult result = folder.Run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(plinkor::test::SplitLines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find("will not write"), std::string::npos) << result.err;
    EXPECT_TRUE(ReadAll(folder.path() / "song.mp3") == track) << "the track was written";
    EXPECT_EQ(ReadAll(folder.path() / "other.txt"), "keep me");
    EXPECT_FALSE(fs::exists(folder.path() / "nowhere.png"));
  }
}

// A link to what is no file is fine: the trace goes to the standard output.
TEST(Outputs, TraceToTheStandardOutput) {
  ProgramFolder folder;
  fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3", folder.path() / "song.mp3");
  const ProgramResult result =
      folder.Run({"--headless", "--keys", "exit", "--trace", "/dev/stdout", "song.mp3"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find(" create_task "), std::string::npos);
}

}  // namespace
