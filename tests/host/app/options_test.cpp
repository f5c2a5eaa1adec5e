// plinkor's command line, through the program itself: every usage error is
// one line on stderr and exit status 2; --help and --version.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host/app/options.h"
#include "tests/support/run_program.h"

namespace plinkor::test {
namespace {

struct UsageCase {
  const char* name;
  // These follow --headless on the command line; an empty list leaves that option alone, which is
  // the NothingToPlay case.
  std::vector<std::string> args;
  const char* says;  // a part of the one line on stderr
};

class Usage : public ::testing::TestWithParam<UsageCase> {};

// One folder layout serves all cases: it holds every file that some case needs, so each run fails
// for the mistake it names and not for a file that happens to be absent.
TEST_P(Usage, IsOneLineAndStatus2) {
  ProgramFolder folder;
  folder.Write("a.mp3", "x");
  // The second track has to exist, or TwoTracks could fail as a missing file instead of as one
  // track too many.
  folder.Write("b.mp3", "x");
  // Key script files that are no script.
  std::filesystem::create_directory(folder.path() / "dir.keys");
  // A FIFO with no writer blocks whoever opens it for reading in the usual way, so a program that
  // opened the script before looking at its type would hang here instead of reporting it.
  ASSERT_EQ(mkfifo((folder.path() / "fifo.keys").c_str(), 0600), 0);
  // The file grows to 1048576 + 1 bytes, one past the 1 MiB limit. It begins with a valid step, so
  // its size is what has to be refused.
  std::filesystem::resize_file(folder.Write("big.keys", "up\n"), (1 << 20) + 1);
  // The explicit length keeps the NUL and the text after it; built from the bare literal, the
  // string would end at "fo".
  folder.Write("nul.keys", std::string("up; fo\0o; down", 15));
  ASSERT_EQ(mkfifo((folder.path() / "fifo.mp3").c_str(), 0600), 0);
  std::vector<std::string> args = {"--headless"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const ProgramResult result = folder.Run(args);
  EXPECT_EQ(result.status, 2);
  const auto lines = SplitLines(result.err);
  // This one is an ASSERT because the checks below read lines[0].
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_NE(lines[0].find(GetParam().says), std::string::npos) << lines[0];
  // rfind with position 0 tries only the start of the line, so this means "begins with".
  EXPECT_EQ(lines[0].rfind("plinkor: ", 0), 0u) << lines[0];
  EXPECT_TRUE(result.out.empty()) << result.out;
  // Names quoted from outside never reach the terminal raw.
  for (const char c : result.err.substr(0, result.err.size() - 1)) {
    // The cast matters where char is signed: bytes from 0x80 up would turn negative and fail. The
    // loop leaves out the last character, the line break, which is itself below 0x20.
    EXPECT_GE(static_cast<unsigned char>(c), 0x20) << lines[0];
  }
  // A mistake leaves nothing behind: not even the data folder.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "data" / "plinkor"));
}

// Many cases sit just past a limit: key code 256, where 255 is accepted in the key script tests,
// and x100001 against x100000. Others fix which mistake is reported first: "12,16" is refused as a
// size although --image is missing too, and the absent x.elf goes unmentioned because
// --image-cache lacks its companion option. BellInKeyScript writes \a since \x07 followed by
// "bell" would take "be" as more hex digits.
INSTANTIATE_TEST_SUITE_P(
    Errors, Usage,
    ::testing::Values(
        UsageCase{"UnknownOption", {"--bogus"}, "unknown option '--bogus'"},
        UsageCase{"ShortOption", {"-x"}, "unknown option '-x'"},
        UsageCase{"MissingTrack", {"missing.mp3"}, "missing.mp3"},
        UsageCase{"MissingHandsetTrack", {"2:\\missing.mp3"}, "2:\\missing.mp3"},
        UsageCase{"TrackOnAnUnmappedDrive", {"3:\\a.mp3"}, "3:\\a.mp3"},
        UsageCase{"FolderAsTrack", {"home"}, "the track home is a folder"},
        UsageCase{"HandsetFolderAsTrack", {"1:\\"}, "the track 1:\\ is a folder"},
        UsageCase{"TwoTracks", {"a.mp3", "b.mp3"}, "more than one track"},
        UsageCase{"DriveThree", {"--drive", "3=.", "a.mp3"}, "bad drive '3=.'"},
        UsageCase{"DriveWithoutFolder", {"--drive", "0", "a.mp3"}, "bad drive '0'"},
        UsageCase{"DriveFolderMissing",
                  {"--drive", "1=nowhere", "a.mp3"},
                  "bad drive 1: nowhere is no folder"},
        UsageCase{"UnknownKey", {"--keys", "up;frob", "a.mp3"}, "key script step 2 'frob'"},
        UsageCase{"KeyCodeTooBig", {"--keys", "256", "a.mp3"}, "unknown key '256'"},
        UsageCase{
            "RepeatOfZero", {"--keys", "down x0", "a.mp3"}, "step 1 'down x0': bad repeat 'x0'"},
        UsageCase{"RepeatTooOften", {"--keys", "up x100001", "a.mp3"}, "x1 to x100000 times"},
        UsageCase{"NothingToPlay", {}, "nothing to play"},
        UsageCase{"DecodeWithAnImage",
                  {"--decode", "a.mp3", "o.wav", "--image", "a.mp3"},
                  "--decode runs the built-in player's track source, not an image"},
        UsageCase{"WaitWithoutUnit", {"--keys", "wait 500", "a.mp3"}, "bad wait time '500'"},
        UsageCase{"ShotWithoutFile", {"--keys", "shot", "a.mp3"}, "'shot' needs a file"},
        UsageCase{"KeyFileMissing", {"--keys", "@none.keys", "a.mp3"}, "none.keys"},
        UsageCase{"KeyFileIsAFolder", {"--keys", "@dir.keys", "a.mp3"}, "not a regular file"},
        UsageCase{"KeyFileIsAFifo", {"--keys", "@fifo.keys", "a.mp3"}, "not a regular file"},
        UsageCase{"KeyFileIsADevice", {"--keys", "@/dev/zero", "a.mp3"}, "not a regular file"},
        UsageCase{"KeyFileTooLarge", {"--keys", "@big.keys", "a.mp3"}, "larger than 1 MiB"},
        UsageCase{"EscapeInTrack", {"\x1b[31mred.mp3"}, "no such track: \\x1b[31mred.mp3"},
        UsageCase{"NewlineInTrack", {"a\nb.mp3"}, "no such track: a\\x0ab.mp3"},
        UsageCase{"Latin1Track", {"caf\xe9.mp3"}, "no such track: caf\\xe9.mp3"},
        UsageCase{"EscapeInOption", {"--\x1b]0;x\x07"}, "unknown option '--\\x1b]0;x\\x07'"},
        UsageCase{"BellInKeyScript", {"--keys", "up;\abell", "a.mp3"}, "'\\x07bell'"},
        // The whole line, past the NUL in the file's step.
        UsageCase{"NulInKeyScriptFile",
                  {"--keys", "@nul.keys", "a.mp3"},
                  "unknown key 'fo\\x00o': a key name"},
        UsageCase{"DeviceAsTrack", {"/dev/zero"}, "the track /dev/zero is a device, not a file"},
        UsageCase{"FifoAsTrack", {"fifo.mp3"}, "the track fifo.mp3 is a named pipe, not a file"},
        UsageCase{"MaxTimeUnit", {"--max-time", "5h", "a.mp3"}, "bad --max-time '5h'"},
        UsageCase{"MaxTimeNegative", {"--max-time", "-5s", "a.mp3"}, "bad --max-time"},
        UsageCase{"MaxTimeMissing", {"a.mp3", "--max-time"}, "--max-time needs T"},
        UsageCase{"ScreenShape", {"--screen", "132", "a.mp3"}, "bad screen size '132'"},
        UsageCase{"ScreenZero", {"--screen", "0x176", "a.mp3"}, "bad screen size"},
        UsageCase{"ScaleRange", {"--scale", "40", "a.mp3"}, "bad scale '40'"},
        UsageCase{"DecodeNeedsTwo", {"--decode", "a.mp3"}, "--decode needs FILE OUT"},
        UsageCase{"FlagWithValue", {"--headless=1", "a.mp3"}, "takes no value"},
        UsageCase{"CountsWithoutImage",
                  {"--image-counts", "c.json", "a.mp3"},
                  "--image-counts needs --image"},
        UsageCase{"PlacementWithoutImage",
                  {"--image-at", "0x00010000", "a.mp3"},
                  "--image-at needs --image"},
        UsageCase{"BadLoadAddress",
                  {"--image", "--image-at", "0x123", "a.mp3"},
                  "bad load address '0x123'"},
        UsageCase{"CacheWithoutCounts",
                  {"--image", "x.elf", "--image-cache", "8,8", "a.mp3"},
                  "--image-cache needs --image-counts or --image-profile"},
        UsageCase{"MemoryWaitWithoutCounts",
                  {"--image", "x.elf", "--image-wait", "20", "a.mp3"},
                  "--image-wait needs --image-counts or --image-profile"},
        UsageCase{"CacheSizeNoProcessorHas",
                  {"--image-cache", "12,16", "a.mp3"},
                  "bad cache sizes '12,16'"},
        UsageCase{"CacheTooLarge", {"--image-cache", "16,256", "a.mp3"}, "bad cache sizes"},
        UsageCase{"OneCacheSize", {"--image-cache", "16", "a.mp3"}, "bad cache sizes '16'"},
        UsageCase{"CacheSizeWithUnit", {"--image-cache", "16K,16K", "a.mp3"}, "bad cache sizes"},
        UsageCase{"MemoryWaitWord", {"--image-wait", "slow", "a.mp3"}, "bad memory wait 'slow'"},
        UsageCase{"MemoryWaitNegative", {"--image-wait", "-1", "a.mp3"}, "bad memory wait"}),
    [](const auto& c) { return std::string(c.param.name); });

class Help : public ::testing::TestWithParam<const char*> {};

TEST_P(Help, NamesEveryOptionKeyAndWindowKey) {
  ProgramFolder folder;
  // The option stands alone, without a track, so help has to be answered before the "nothing to
  // play" check that would give status 2.
  const ProgramResult result = folder.Run({GetParam()});
  EXPECT_EQ(result.status, 0) << result.err;
  // Each text may stand anywhere in the output, so order and layout are free to change. A new
  // option or key is covered only once it is added to this list.
  for (const char* part : {"--image [FILE.elf]",
                           "--image-counts FILE",
                           "--image-cache I,D",
                           "--image-wait N",
                           "--drive N=DIR",
                           "--headless",
                           "--realtime",
                           "--keys SCRIPT",
                           "--max-time T",
                           "--audio-out FILE",
                           "--screenshot FILE",
                           "--trace FILE",
                           "--screen WxH",
                           "--scale N",
                           "--decode FILE OUT",
                           "--help",
                           "--version",
                           "soft-left (1)",
                           "soft-right (4)",
                           "exit (12)",
                           "select (26)",
                           "up (59)",
                           "down (60)",
                           "left (61)",
                           "right (62)",
                           "F1",
                           "F2",
                           "Esc",
                           "Enter",
                           "F12",
                           "wait idle",
                           "shot FILE"}) {
    EXPECT_NE(result.out.find(part), std::string::npos) << part;
  }
}

// The dashes are cut off because gtest allows only letters, digits and underscores in these names:
// "--help" becomes "help" and "-h" becomes "h".
INSTANTIATE_TEST_SUITE_P(Spellings, Help, ::testing::Values("--help", "-h"), [](const auto& c) {
  return std::string(c.param).substr(c.param[1] == '-' ? 2 : 1);
});

// --image takes a FILE.elf that follows it; without one it names the image
// that comes with plinkor (an empty path), and what follows is the track.
TEST(Options, ImageTakesAnElfFileOrNone) {
  struct Case {
    std::vector<const char*> args;
    // Three states are told apart: no value when --image is not given, an empty path for the image
    // that comes with plinkor, and otherwise the named file.
    std::optional<std::filesystem::path> image;
    std::optional<std::string> track;
  };
  // A separate argument is taken as the image only if it looks like an ELF file's name, so in
  // "--image a.mp3" it stays the track. After "=" any name is the image, so "--image=a.mp3" leaves
  // no track at all.
  const Case kCases[] = {
      {{"--image", "p.elf", "a.mp3"}, "p.elf", "a.mp3"},
      {{"--image", "a.mp3"}, std::filesystem::path(), "a.mp3"},
      {{"a.mp3", "--image"}, std::filesystem::path(), "a.mp3"},
      {{"--image=a.mp3"}, "a.mp3", std::nullopt},
      {{"--image", "--headless", "a.mp3"}, std::filesystem::path(), "a.mp3"},
  };
  for (const Case& c : kCases) {
    // The size check is needed for the case with a single argument, which has no args[1].
    SCOPED_TRACE(c.args[0] + std::string(" ") + (c.args.size() > 1 ? c.args[1] : ""));
    // The parser is called directly, with no program name in front. The test creates none of these
    // files, so the choice between image and track has to come from the arguments' spelling.
    const host::app::Options options = host::app::parse_options(c.args);
    EXPECT_EQ(options.image, c.image);
    EXPECT_EQ(options.track, c.track);
  }
}

TEST(Options, VersionIsOneLine) {
  ProgramFolder folder;
  const ProgramResult result = folder.Run({"--version"});
  EXPECT_EQ(result.status, 0);
  // regex_match has to cover the whole output, so text before the name, a second line or a missing
  // line break fails. Each of the three numbers may have several digits, as in "plinkor 1.10.0".
  EXPECT_TRUE(std::regex_match(result.out, std::regex("plinkor [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << result.out;
}

}  // namespace
}  // namespace plinkor::test
