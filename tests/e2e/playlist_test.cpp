// The playlist as a user builds and keeps it: plinkor run headless adds three
// tracks through the file browser, plays the second from the playlist view
// and runs to the end of the list; a second run finds the same playlist.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"
#include "tests/support/trace_line.h"

namespace {

namespace fs = std::filesystem;
using plinkor::test::ReadBytes;
using plinkor::test::ShellQuoted;
using Bytes = std::vector<uint8_t>;

using plinkor::test::Shell;
using plinkor::test::ShellResult;

using plinkor::test::ReadTraceFile;
using plinkor::test::TraceName;

// The MP3 tracks the player started, in order, as the trace quotes their
// paths (each backslash escaped). A start opens its track twice in a row
// (once to read the first frame, then again at byte 0): one entry here.
std::vector<std::string> OpenedTracks(const std::vector<std::string>& trace) {
  std::vector<std::string> out;
  for (const std::string& line : trace) {
    if (TraceName(line) != "open") continue;
    const auto first = line.find('"');
    const auto last = line.find(".mp3\"", first);
    if (first == std::string::npos || last == std::string::npos) continue;
    std::string path = line.substr(first + 1, last + 4 - first - 1);
    if (out.empty() || out.back() != path) out.push_back(std::move(path));
  }
  return out;
}

// The texts drawn on the screen, in order.
std::vector<std::string> DrawnTexts(const std::vector<std::string>& trace) {
  std::vector<std::string> out;
  for (const std::string& line : trace) {
    if (TraceName(line) != "draw_text") continue;
    const auto first = line.find('"');
    const auto last = line.find('"', first + 1);
    if (first != std::string::npos && last != std::string::npos)
      out.push_back(line.substr(first + 1, last - first - 1));
  }
  return out;
}

// The settings file for entries `paths` and the switches at their defaults.
Bytes SettingsFile(const std::vector<std::string>& paths) {
  Bytes out{static_cast<uint8_t>(paths.size())};
  for (const std::string& path : paths) {
    out.push_back(static_cast<uint8_t>(path.size() + 1));
    out.push_back(0);
    out.insert(out.end(), path.begin(), path.end());
    out.push_back(0);
  }
  out.insert(out.end(), {0, 1, 0, 2});  // repeat off, full level, in order, volume 2
  return out;
}

class PlaylistE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("plinkor-playlist-e2e-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(drive() / "Zbin");
    fs::create_directories(drive() / "Music");
    const fs::path track = fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3";
    fs::copy_file(track, drive() / "start.mp3");
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
      fs::copy_file(track, drive() / "Music" / name);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path drive() const { return dir_ / "0"; }

  // One headless run of the start track with `keys`; its trace lines.
  std::vector<std::string> RunPlayer(const std::string& keys, const std::string& name) {
    const fs::path trace = dir_ / (name + ".trace");
    const ShellResult run =
        Shell(std::string(PLINKOR_BINARY) + " --headless --drive 0=" + ShellQuoted(drive()) +
              " --max-time 60s --trace " + ShellQuoted(trace) + " --keys '" + keys + "' " +
              ShellQuoted(drive() / "start.mp3"));
    EXPECT_EQ(run.status, 0) << run.out;
    return ReadTraceFile(trace);
  }

  fs::path dir_;
};

// Main menu, "Add files to playlist", drive 0, the folder Music, then a, b
// and c added; back to the main menu, "Playlist", and the second entry played.
constexpr const char* kBuildAndPlay =
    "soft-right; down; select; select; down; select; "
    "down; select; down; select; down; select; "
    "exit; select; down; select";
// The playlist view opened and closed again.
constexpr const char* kLookAtPlaylist = "soft-right; select; wait 100ms; exit; soft-left";

TEST_F(PlaylistE2e, BuildsPlaysInOrderAndKeepsThePlaylist) {
  const std::vector<std::string> entries = {"0:\\Music\\a.mp3", "0:\\Music\\b.mp3",
                                            "0:\\Music\\c.mp3"};
  const fs::path settings = drive() / "Zbin" / "Plinkor.dat";

  const std::vector<std::string> first = RunPlayer(kBuildAndPlay, "first");
  // The start track, then the second entry and the third; at the end of the
  // list, with repeat off, playback stops and nothing more is opened.
  EXPECT_EQ(OpenedTracks(first),
            (std::vector<std::string>{"0:\\\\start.mp3", "0:\\\\Music\\\\b.mp3",
                                      "0:\\\\Music\\\\c.mp3"}));
  ASSERT_TRUE(fs::exists(settings));
  EXPECT_EQ(ReadBytes(settings), SettingsFile(entries));

  const std::vector<std::string> second = RunPlayer(kLookAtPlaylist, "second");
  const std::vector<std::string> texts = DrawnTexts(second);
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), name), texts.end()) << name;
  EXPECT_EQ(OpenedTracks(second), std::vector<std::string>{"0:\\\\start.mp3"});
  EXPECT_EQ(ReadBytes(settings), SettingsFile(entries));
}

}  // namespace
