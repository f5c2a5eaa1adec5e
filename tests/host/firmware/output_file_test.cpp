// The run's own outputs: what a name may hold for an output to be written
// there, and what an open makes of it.
#include "host/firmware/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/host/firmware/helpers.h"

namespace host::fw {
namespace {

namespace fs = std::filesystem;

class OutputFile : public ::testing::Test {
 protected:
  void TearDown() override { clear_inputs(); }

  // Writes `text` through open_output; the message of a refusal, or "".
  std::string write(const fs::path& path, const std::string& text) {
    try {
      const int fd = open_output(path, "the trace");
      EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ::close(fd);
    } catch (const OutputRefused& refused) {
      return refused.what();
    }
    return "";
  }

  test::TempFolder root;
};

TEST_F(OutputFile, NeverWritesThroughALinkIntoASharedFileOrOverAnInput) {
  root.write("other.txt", "the other file");
  root.write("track.mp3", "the track");
  root.write("old.log", "an old and longer trace");
  const fs::path dir = root.path();
  fs::create_symlink(dir / "other.txt", dir / "link.log");
  fs::create_symlink(dir / "nowhere.txt", dir / "dangling.log");
  fs::create_symlink("/dev/null", dir / "null.log");
  fs::create_hard_link(dir / "other.txt", dir / "second.log");
  fs::create_symlink(dir / "track.mp3", dir / "track-link.mp3");
  protect_input(dir / "track.mp3");
  struct Case {
    const char* name;
    const char* refusal;  // part of the message; null: written
    const char* content;  // of the file afterwards, when it is one
  };
  static const Case kCases[] = {
      {"new.log", nullptr, "new"},
      {"old.log", nullptr, "new"},
      {"null.log", nullptr, nullptr},
      {"link.log", "is a link to", nullptr},
      {"dangling.log", "is a link to nowhere", nullptr},
      {"second.log", "a second name of a file", nullptr},
      {"track.mp3", "is the track itself", nullptr},
      {"track-link.mp3", "is a link to", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string said = write(dir / c.name, "new");
    if (c.refusal) {
      EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
      EXPECT_NE(said.find(std::string("the trace ") + (dir / c.name).string()), std::string::npos)
          << said;
    } else {
      EXPECT_EQ(said, "");
    }
    if (c.content) {
      EXPECT_EQ(root.read(c.name), c.content);
    }
  }
  EXPECT_EQ(root.read("other.txt"), "the other file");
  EXPECT_EQ(root.read("track.mp3"), "the track");
  EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// New outputs are made as any desktop program makes its files.
TEST_F(OutputFile, NewFilesGet0666LessTheUmask) {
  const mode_t saved = ::umask(027);
  EXPECT_EQ(write(root.path() / "new.log", "x"), "");
  ::umask(saved);
  struct stat status {};
  ASSERT_EQ(::stat((root.path() / "new.log").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// /dev/stdout and /dev/fd/N stand for descriptors the run holds: the output
// goes where they go, at their offset, even when that is a file.
TEST_F(OutputFile, DescriptorNamesWriteToTheirDescriptor) {
  root.write("redirected.log", "");
  const int fd = ::open((root.path() / "redirected.log").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "head ", 5), 5);
  EXPECT_EQ(write("/dev/fd/" + std::to_string(fd), "tail"), "");
  ::close(fd);
  EXPECT_EQ(root.read("redirected.log"), "head tail");
}

}  // namespace
}  // namespace host::fw
