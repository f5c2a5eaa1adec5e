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

// An output that names the settings file (or the new version saved beside
// it), another output, a later part of the capture, or the file the run's
// rip would make is refused in one line, exit 2, before anything is
// written: the settings and every file there stay as they were, and no
// output is begun. The same names are fine where they meet nothing.
TEST(Outputs, ANameThatAnotherFileOfTheRunTakesIsRefused) {
  const std::string settings(
      "\x01\x0b\x00"
      "1:\\a\\b.mp3\x00\x00\x01\x00\x02",
      18);
  struct Case {
    const char* name;
    std::vector<std::string> args;  // before the track
    const char* why;                // in the line; null: the run goes ahead
  };
  const Case kCases[] = {
      {"trace onto the settings",
       {"--trace", "data/plinkor/0/Zbin/Plinkor.dat"},
       "it is the settings file"},
      {"screenshot onto the settings",
       {"--screenshot", "data/plinkor/0/Zbin/Plinkor.dat"},
       "it is the settings file"},
      {"capture onto the settings' new version",
       {"--audio-out", "data/plinkor/0/Zbin/Plinkor.new"},
       "the settings are saved through it"},
      {"capture and trace into one file",
       {"--audio-out", "o.wav", "--trace", "o.wav"},
       "the trace goes there too"},
      {"capture and screenshot into one file",
       {"--audio-out", "o.png", "--screenshot", "o.png"},
       "the audio capture goes there too"},
      {"trace through another name of the capture's",
       {"--audio-out", "o.wav", "--trace", "./sub/../o.wav"},
       "the trace goes there too"},
      {"trace into the capture's next part",
       {"--audio-out", "o.wav", "--trace", "o-2.wav"},
       "the audio capture goes on into it"},
      {"capture onto the rip, with keys",
       {"--audio-out", "song.mp3.wav", "--keys", "exit"},
       "a rip of the track would replace it"},
      {"capture onto a rip of the saved playlist",
       {"--audio-out", "a/b.mp3.wav", "--keys", "exit"},
       "of the saved playlist would replace it"},
      {"capture beside the track, no keys: no rip", {"--audio-out", "song.mp3.wav"}, nullptr},
      {"trace beside the capture's parts", {"--audio-out", "o.wav", "--trace", "o-1.wav"}, nullptr},
      {"screenshots of one name", {"--screenshot", "s.png", "--keys", "shot s.png"}, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder;
    fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3", folder.path() / "song.mp3");
    fs::create_directories(folder.path() / "sub");
    fs::create_directories(folder.path() / "a");
    fs::create_directories(folder.path() / "data/plinkor/0/Zbin");
    folder.Write("data/plinkor/0/Zbin/Plinkor.dat", settings);
    std::vector<std::string> args = {"--headless", "--max-time", "1s", "--drive",
                                     "1=" + folder.path().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("song.mp3");
    const ProgramResult result = folder.Run(args);
    if (!c.why) {
      EXPECT_EQ(result.status, 0) << result.err;
      continue;
    }
    EXPECT_EQ(result.status, 2);
    const auto lines = plinkor::test::SplitLines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find("will not write"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
    EXPECT_EQ(ReadAll(folder.path() / "data/plinkor/0/Zbin/Plinkor.dat"), settings);
    for (const char* name : {"o.wav", "o.png", "o-2.wav", "song.mp3.wav", "a/b.mp3.wav",
                             "data/plinkor/0/Zbin/Plinkor.new"}) {
      EXPECT_FALSE(fs::exists(folder.path() / name)) << name;
    }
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
