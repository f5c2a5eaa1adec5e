// Which handset path the player is given for TRACK: the most specific drive
// that holds it, or the handset path as it stands; and the data drive's
// Zbin folder. Seen in the trace, where the track source opens the track.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;

// How the trace quotes a path: backslashes escaped.
// `path` as the trace writes a path argument: in double quotes, backslashes
// doubled.
std::string TraceQuoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out + "\"";
}

struct DriveCase {
  const char* name;
  const char* file;                // where the track lies, in the run's folder
  std::vector<std::string> extra;  // options; "@" stands for the run's folder
  const char* track;               // TRACK as given
  const char* handset;             // what the player opens; "@" the run's folder
  const char* music = nullptr;     // XDG_MUSIC_DIR in the user's user-dirs.dirs
};

std::string Expand(std::string text, const fs::path& folder, char separator) {
  std::string path = fs::canonical(folder).string();
  if (separator == '\\') {
    for (char& c : path) c = c == '/' ? '\\' : c;
    path.erase(0, 1);  // the leading '/' is drive 4's folder itself
  }
  for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + path.size())) {
    text.replace(at, 1, path);
  }
  return text;
}

class Drives : public ::testing::TestWithParam<DriveCase> {};

// The run's folder is the current one and holds home/ (HOME): none of the
// default drives is the current folder, so where a run starts changes no
// path the player is given.
TEST_P(Drives, TrackReachesThePlayerOnTheMostSpecificDrive) {
  ProgramFolder folder;
  fs::create_directories((folder.path() / GetParam().file).parent_path());
  folder.Write(GetParam().file, "not a track");
  if (GetParam().music) {
    fs::create_directories(folder.path() / "home/.config");
    folder.Write("home/.config/user-dirs.dirs",
                 std::string("XDG_MUSIC_DIR=\"") + GetParam().music + "\"\n");
  }
  std::vector<std::string> args = {"--headless", "--trace", "t.log"};
  for (const std::string& option : GetParam().extra)
    args.push_back(Expand(option, folder.path(), '/'));
  args.push_back(Expand(GetParam().track, folder.path(), '/'));
  const ProgramResult result = folder.Run(args);
  ASSERT_EQ(result.status, kNothingPlayed) << result.err;
  const std::string trace = plinkor::test::ReadAll(folder.path() / "t.log");
  const std::string open = "open " + TraceQuoted(Expand(GetParam().handset, folder.path(), '\\'));
  EXPECT_NE(trace.find(open), std::string::npos) << open;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Drives,
    ::testing::Values(
        DriveCase{"CurrentFolderIsNoDrive", "a.mp3", {}, "a.mp3", "4:\\@\\a.mp3"},
        DriveCase{"SubfolderOfTheCurrentOne", "sub/a.mp3", {}, "sub/./a.mp3", "4:\\@\\sub\\a.mp3"},
        DriveCase{"Home", "home/Music/a.mp3", {}, "home/Music/a.mp3", "1:\\Music\\a.mp3"},
        DriveCase{"MusicFolder",
                  "home/Tunes/x/a.mp3",
                  {},
                  "home/Tunes/x/a.mp3",
                  "2:\\x\\a.mp3",
                  "$HOME/Tunes"},
        DriveCase{"MusicFolderMissingIsHome",
                  "home/Music/a.mp3",
                  {},
                  "home/Music/a.mp3",
                  "1:\\Music\\a.mp3",
                  "$HOME/Tunes"},
        DriveCase{
            "GivenDrive", "music/a.mp3", {"--drive", "0=@/music"}, "music/a.mp3", "0:\\a.mp3"},
        DriveCase{"GivenCurrentFolder", "a.mp3", {"--drive", "2=."}, "@/a.mp3", "2:\\a.mp3"},
        DriveCase{"OnlyTheRoot", "a.mp3", {"--drive", "2=@/home"}, "a.mp3", "4:\\@\\a.mp3"},
        DriveCase{
            "HandsetPath", "music/a.mp3", {"--drive", "0=@/music"}, "0:\\a.mp3", "0:\\a.mp3"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(Drives, DataDriveGetsItsZbinFolder) {
  ProgramFolder folder;
  fs::create_directories(folder.path() / "given");
  folder.Write("a.mp3", "");
  EXPECT_EQ(folder.Run({"--headless", "a.mp3"}).status, kNothingPlayed);
  EXPECT_TRUE(fs::is_directory(folder.path() / "data" / "plinkor" / "0" / "Zbin"));
  EXPECT_EQ(folder.Run({"--headless", "--drive", "0=given", "a.mp3"}).status, kNothingPlayed);
  EXPECT_TRUE(fs::is_directory(folder.path() / "given" / "Zbin"));
}

// Tracks the player could not be given as they are: a host name holding a
// backslash (the handset's separator: two names would reach the player, and
// another file would play) and a handset path longer than the 255
// characters the player's path buffers hold. One line, exit status 2.
TEST(Drives, TracksTheHandsetCannotNameAreRefused) {
  // "1:\" (home), two folders of 100 characters, and a name of `length`
  // characters in all.
  const auto long_track = [](std::size_t length) {
    return "home/" + std::string(100, 'd') + "/" + std::string(100, 'e') + "/" +
           std::string(length - 3 - 202 - 4, 'n') + ".mp3";
  };
  struct Case {
    const char* name;
    std::string file;   // made in the run's folder
    std::string track;  // as given, @ for the run's folder
    const char* said;   // part of the one line; null: the run goes on
  };
  const Case kCases[] = {
      {"a backslash in the name", "home/we\\ird.mp3", "home/we\\ird.mp3", "backslash"},
      {"a backslash in a folder", "home/a\\b/x.mp3", "home/a\\b/x.mp3", "backslash"},
      {"255 characters", long_track(255), long_track(255), nullptr},
      {"256 characters", long_track(256), long_track(256), "at most 255"},
      {"a handset path of 256 characters", long_track(256), "1:\\" + long_track(256).substr(5),
       "at most 255"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder;
    fs::create_directories((folder.path() / c.file).parent_path());
    folder.Write(c.file, "not a track");
    std::string track = c.track;
    for (char& ch : track)
      if (c.track.starts_with("1:") && ch == '/') ch = '\\';
    const ProgramResult result = folder.Run({"--headless", "--max-time", "1s", track});
    if (!c.said) {
      EXPECT_EQ(result.status, kNothingPlayed) << result.err;
      continue;
    }
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(SplitLines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace plinkor::test
