// The README's examples, run as written: every command it shows that calls
// plinkor, in a code block or inline, is taken from the README itself and
// run with plinkor on the PATH, in a folder of its own that holds the
// tracks the examples name. Each must end well (status 0).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"

namespace plinkor::test {
namespace {

namespace fs = std::filesystem;

bool CallsPlinkor(const std::string& line) {
  static const std::regex kCall(R"((^|[;&|(]\s*|\s)plinkor\s)");
  return std::regex_search(line, kCall);
}

// The code blocks (lines indented by four blanks) that call plinkor, less
// their make lines (the suite has built what they make), and the inline
// commands `plinkor ...` that name a track, joined where the text wraps
// them (the synopsis, with its [OPTIONS], and the bare mention of an
// option are no commands).
std::vector<std::string> Examples(const std::string& readme) {
  std::vector<std::string> examples;
  std::string block;
  bool calls = false;
  const auto flush = [&] {
    if (calls) examples.push_back(block);
    block.clear();
    calls = false;
  };
  for (const std::string& line : SplitLines(readme)) {
    if (line.starts_with("    ") && !line.starts_with("    |")) {
      const std::string code = line.substr(4);
      if (code.starts_with("make ")) continue;
      if (code.starts_with("plinkor:")) continue;  // what plinkor says
      block += code + "\n";
      calls = calls || CallsPlinkor(code);
    } else if (!line.empty() || block.empty()) {
      flush();
    }
  }
  flush();
  std::string text = readme;
  static const std::regex kInline(R"(`(plinkor [^`]+)`)");
  for (std::sregex_iterator it(text.begin(), text.end(), kInline), end; it != end; ++it) {
    std::string command = std::regex_replace((*it)[1].str(), std::regex(R"(\s*\n\s*)"), " ");
    if (command.find('[') != std::string::npos) continue;
    if (command.find(".mp3") == std::string::npos) continue;
    examples.push_back(command + "\n");
  }
  return examples;
}

TEST(Readme, ExamplesRunAsWritten) {
  const std::string readme = ReadAll(fs::path(PLINKOR_SOURCE_DIR) / "README.md");
  const std::vector<std::string> examples = Examples(readme);
  // The quick start's, the window's, the image's, the batch, a screenshot,
  // a decode, a rip, a report: all found.
  ASSERT_GE(examples.size(), 8u) << readme.size();
  const bool have_image = fs::exists(PLINKOR_IMAGE);
  int ran = 0;
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    if (!have_image && example.find("--image") != std::string::npos) continue;
    ProgramFolder folder;
    const fs::path& dir = folder.path();
    fs::create_directories(dir / "bin");
    fs::create_symlink(PLINKOR_BINARY, dir / "bin" / "plinkor");
    // The image where the build puts it, as the examples name it.
    fs::create_directories(dir / "build");
    fs::create_directory_symlink(fs::path(PLINKOR_BUILD_DIR) / "arm", dir / "build" / "arm");
    for (const char* name : {"song.mp3", "a.mp3", "in.mp3"}) {
      fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-44100-stereo.mp3", dir / name);
    }
    std::ofstream(dir / "example.sh") << example;
    const ShellResult result =
        Shell("cd " + ShellQuoted(dir.string()) +
              " && env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + ShellQuoted((dir / "home").string()) +
              " XDG_DATA_HOME=" + ShellQuoted((dir / "data").string()) +
              " PATH=" + ShellQuoted((dir / "bin").string()) +
              ":\"$PATH\" timeout 120 bash -e example.sh </dev/null");
    EXPECT_EQ(result.status, 0) << result.out;
    ++ran;
  }
  EXPECT_GE(ran, have_image ? 8 : 7);
}

}  // namespace
}  // namespace plinkor::test
