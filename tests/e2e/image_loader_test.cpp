// The handset image as a plain ELF loader places it (plinkor --image): at
// any load address, with its bss as the loader left it, and every file that
// is no such image refused in one line with status 2 before anything runs.
// Skipped, saying why, where there is no image or no emulator in this build.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/elf_edit.h"
#include "tests/support/file_contents.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using plinkor::test::ElfEdit;
using plinkor::test::ReadAll;
using plinkor::test::Shell;
using plinkor::test::ShellQuoted;
using plinkor::test::ShellResult;

const fs::path kImage = PLINKOR_IMAGE;

// Every run is bounded, so that an image or a file that blocks fails the
// test instead of hanging it.
const std::string kPlinkor = "timeout 120 " + std::string(PLINKOR_BINARY);

class ImageLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kImage)) GTEST_SKIP() << "no image at " << kImage << ": run make arm-check";
    if (Shell(kPlinkor + " --help").out.find("--image-at") == std::string::npos) {
      GTEST_SKIP() << "this plinkor was built without the emulator";
    }
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    dir_ =
        fs::temp_directory_path() / ("plinkor-loader-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // A fresh drive 0 in `name` with Music/track.mp3 (8 kHz mono) and three
  // more tracks for the playlist.
  fs::path Drive(const std::string& name) {
    const fs::path drive = dir_ / name;
    fs::create_directories(drive / "Zbin");
    fs::create_directories(drive / "Music");
    for (const char* track : {"track.mp3", "a.mp3", "b.mp3", "c.mp3"}) {
      fs::copy_file(fs::path(PLINKOR_FIXTURES) / "rate-8000-mono.mp3", drive / "Music" / track);
    }
    return drive;
  }

  ShellResult Run(const fs::path& image, const std::string& options,
                  const std::string& drive_name = "drive") {
    const fs::path drive = Drive(drive_name);
    return Shell(kPlinkor + " --headless --image-check-alignment --max-time 60s --drive 0=" +
                 ShellQuoted(drive) + " --image=" + ShellQuoted(image) + " " + options + " " +
                 ShellQuoted(drive / "Music" / "track.mp3"));
  }

  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path file = dir_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  fs::path dir_;
};

// The browser adds three tracks, the playlist loses its second, every
// switch of the main menu flips; the end of the script saves the settings.
constexpr const char* kKeys =
    "soft-right; down; select; select; down; select; "
    "down; select; down; select; down; select; "
    "exit; select; down; soft-left; exit; "
    "down x3; select; down; select; down; select";

struct Placement {
  const char* name;
  const char* options;
};

// At the emulator's own address, low, and far from 0 with the bss left
// full of a pattern (as a loader that does not clear it leaves it): the
// same sound, the same calls and the same settings file.
TEST_F(ImageLoader, RunsTheSameWhereverItIsPlaced) {
  const Placement placements[] = {
      {"default", ""},
      {"low", "--image-at 0x00010000"},
      {"far", "--image-at 0x7fff0000 --image-bss 165"},
      {"filled", "--image-bss 255"},
  };
  struct Outcome {
    std::string capture, trace, settings;
  };
  std::vector<Outcome> outcomes;
  for (const Placement& p : placements) {
    const std::string name = p.name;
    const fs::path capture = dir_ / (name + ".wav");
    const fs::path trace = dir_ / (name + ".trace");
    const ShellResult result =
        Run(kImage,
            std::string(p.options) + " --audio-out " + ShellQuoted(capture) + " --trace " +
                ShellQuoted(trace) + " --keys " + ShellQuoted(std::string(kKeys)),
            name);
    ASSERT_EQ(result.status, 0) << name << ": " << result.out;
    outcomes.push_back(
        {ReadAll(capture), ReadAll(trace), ReadAll(dir_ / name / "Zbin" / "Plinkor.dat")});
  }
  const Outcome& first = outcomes.front();
  ASSERT_GT(first.capture.size(), 8000u);
  EXPECT_NE(first.settings.find("0:\\Music\\c.mp3"), std::string::npos);
  for (std::size_t i = 1; i < outcomes.size(); ++i) {
    EXPECT_TRUE(outcomes[i].capture == first.capture) << placements[i].name << ": the capture";
    EXPECT_TRUE(outcomes[i].trace == first.trace) << placements[i].name << ": the trace";
    EXPECT_TRUE(outcomes[i].settings == first.settings) << placements[i].name << ": the settings";
  }
}

// The fill reaches the image: with the entry's clearing skipped (its first
// instruction a branch straight to main), the pattern breaks the run.
TEST_F(ImageLoader, TheEntryIsWhatClearsTheBss) {
  ElfEdit elf(ReadAll(kImage));
  const auto start = elf.Symbol("_start");
  const auto main = elf.Symbol("main");
  ASSERT_TRUE(start && main);
  const uint32_t branch = 0xEA000000u | (((*main - *start - 8) >> 2) & 0x00FFFFFFu);
  ASSERT_TRUE(elf.Patch("_start", {branch}));
  const fs::path image = Write("unclearing.elf", elf.bytes());
  const fs::path capture = dir_ / "capture.wav";
  const ShellResult cleared = Run(image, "--audio-out " + ShellQuoted(capture), "cleared");
  EXPECT_EQ(cleared.status, 0) << "a zero fill needs no clearing: " << cleared.out;
  const ShellResult filled = Run(image, "--image-bss 165", "filled");
  EXPECT_EQ(filled.status, 1) << filled.out;
  EXPECT_NE(filled.out.find("plinkor: image: "), std::string::npos) << filled.out;
}

// A file no plain loader could place: one line naming why, status 2.
struct CraftedCase {
  const char* name;
  bool (*spoil)(ElfEdit& elf);
  const char* said;
};

const CraftedCase kCrafted[] = {
    {"FixedAddressLink",
     [](ElfEdit& elf) {
       elf.PutHalf(16, ET_EXEC);
       return true;
     },
     "linked for a fixed address"},
    {"HeaderEntriesOfUnknownSize",
     [](ElfEdit& elf) {
       elf.PutHalf(46, 44);
       return true;
     },
     "entries of an unknown size"},
    // r_offset 0xfffffffc: its distance from the image's start plus a word
    // wraps past 32 bits.
    {"RelocationOffsetThatWraps",
     [](ElfEdit& elf) {
       const auto at = elf.FirstRelocation();
       if (at) elf.PutWord(*at, 0xFFFFFFFCu);
       return at.has_value();
     },
     "a relocation at 0xfffffffc lies outside the image"},
    {"RelocationTableOutside",
     [](ElfEdit& elf) {
       const auto at = elf.DynamicValue(DT_REL);
       if (at) elf.PutWord(*at, 0xFFFFFF00u);
       return at.has_value();
     },
     "its relocation table at 0xffffff00 lies outside it"},
    {"DynamicTableOutside",
     [](ElfEdit& elf) {
       const auto at = elf.ProgramHeader(PT_DYNAMIC);
       if (at) elf.PutWord(*at + 8, 0xFFFFFFF0u);
       return at.has_value();
     },
     "its dynamic table at 0xfffffff0 lies outside it"},
    // A constructor table far outside the image, in the entry DT_DEBUG had.
    {"InitArrayOutside",
     [](ElfEdit& elf) {
       const auto at = elf.DynamicEntry(DT_DEBUG);
       if (at) {
         elf.PutWord(*at, DT_INIT_ARRAY);
         elf.PutWord(*at + 4, 0xFFFFFFF0u);
       }
       return at.has_value();
     },
     "constructors for the loader to run (at 0xfffffff0)"},
    {"RecordNoLoaderApplies",
     [](ElfEdit& elf) {
       const auto at = elf.FirstRelocation();
       if (at) elf.PutWord(*at + 4, R_ARM_CALL);
       return at.has_value();
     },
     "relocation type 28"},
    // A segment of 15 MiB would reach the heap at 16 MiB.
    {"HugeMemorySize",
     [](ElfEdit& elf) {
       const auto at = elf.ProgramHeader(PT_LOAD);
       if (at) elf.PutWord(*at + 20, 15u << 20);
       return at.has_value();
     },
     "bytes of memory, more than the 8 MiB an image may have"},
};

class CraftedImage : public ImageLoader, public ::testing::WithParamInterface<CraftedCase> {};

TEST_P(CraftedImage, IsRefusedInOneLineWithStatus2) {
  ElfEdit elf(ReadAll(kImage));
  ASSERT_TRUE(GetParam().spoil(elf)) << "the image lacks what the case spoils";
  const ShellResult result = Run(Write("crafted.elf", elf.bytes()), "");
  EXPECT_EQ(result.status, 2) << result.out;
  EXPECT_NE(result.out.find(GetParam().said), std::string::npos) << result.out;
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Files, CraftedImage, ::testing::ValuesIn(kCrafted),
                         [](const auto& p) { return std::string(p.param.name); });

// What is no regular file of an image's size is judged before a byte of it
// is read: a FIFO would block, /dev/zero never ends.
struct SpecialCase {
  const char* name;
  fs::path (*make)(const fs::path& dir);
  const char* said;
};

const SpecialCase kSpecial[] = {
    {"Fifo",
     [](const fs::path& dir) {
       const fs::path fifo = dir / "image.fifo";
       ::mkfifo(fifo.c_str(), 0600);
       return fifo;
     },
     "it is a FIFO"},
    {"DeviceOfZeros", [](const fs::path&) { return fs::path("/dev/zero"); }, "it is a device"},
    {"Folder",
     [](const fs::path& dir) {
       fs::create_directories(dir / "image.d");
       return dir / "image.d";
     },
     "it is a folder"},
    {"HugeFile",
     [](const fs::path& dir) {
       const fs::path file = dir / "huge.elf";
       std::ofstream(file, std::ios::binary) << "\x7f"
                                                "ELF";
       fs::resize_file(file, 1ull << 30);  // sparse: nothing is written
       return file;
     },
     "1073741824 bytes, more than an image of 16 MiB"},
};

class SpecialImage : public ImageLoader, public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(SpecialImage, IsRefusedInOneLineWithStatus2) {
  const ShellResult result = Run(GetParam().make(dir_), "");
  EXPECT_EQ(result.status, 2) << result.out;
  EXPECT_NE(result.out.find(GetParam().said), std::string::npos) << result.out;
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Files, SpecialImage, ::testing::ValuesIn(kSpecial),
                         [](const auto& p) { return std::string(p.param.name); });

// A load address where the image cannot go: status 2, saying what is there.
struct AddressCase {
  const char* name;
  const char* address;
  const char* said;
};

const AddressCase kAddresses[] = {
    {"NullPage", "0x00000000", "would overlap the null page"},
    {"Heap", "0x00ffc000", "would overlap the heap (0x01000000)"},
    {"Firmware", "0xa0f00000", "would overlap the firmware's memory"},
    {"EndOfAddressSpace", "0xffffc000", "would overlap the end of the address space"},
    {"NotAPage", "0x00100800", "a multiple of 0x1000"},
    {"NotHex", "1048576", "expected 0x and hex digits"},
};

class ImageAddress : public ImageLoader, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(ImageAddress, IsRefusedInOneLineWithStatus2) {
  const ShellResult result = Run(kImage, std::string("--image-at ") + GetParam().address);
  EXPECT_EQ(result.status, 2) << result.out;
  EXPECT_NE(result.out.find(GetParam().said), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Addresses, ImageAddress, ::testing::ValuesIn(kAddresses),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
