// The cycle model alone, against cycles counted by hand from its rules: a
// few ARM instructions per row, assembled by arm-none-eabi-as at 0x8000,
// run as the row says (its loop so many times, its data accesses at the
// addresses given), with the sum worked out in a comment.
//
// Unless a row says otherwise the caches are 16 KiB and a line fill takes
// 10 + 8 × 2 = 26 cycles; the code's first line is missing, so the first
// instruction waits 26 cycles for its fetch, and each line first reached
// as much again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/emu/cycle_model.h"
#include "tests/support/file_contents.h"

namespace {

namespace fs = std::filesystem;
using host::emu::CycleConfig;
using host::emu::CycleModel;
using host::emu::Executed;

constexpr uint32_t kCode = 0x8000;

// The words of ARM `source`, assembled for the ARM926EJ-S.
std::vector<uint32_t> Assemble(const std::string& source) {
  const fs::path dir = fs::temp_directory_path() / ("plinkor-cycles-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "code.s") << ".syntax unified\n.arm\n" << source << "\n";
  const std::string command = "arm-none-eabi-as -mcpu=arm926ej-s -o '" + (dir / "code.o").string() +
                              "' '" + (dir / "code.s").string() +
                              "' && arm-none-eabi-objcopy -O binary -j .text '" +
                              (dir / "code.o").string() + "' '" + (dir / "code.bin").string() + "'";
  const int status = std::system(command.c_str());
  const std::vector<uint8_t> bytes = plinkor::test::ReadBytes(dir / "code.bin");
  fs::remove_all(dir);
  EXPECT_EQ(status, 0) << "cannot assemble:\n" << source;
  std::vector<uint32_t> words(bytes.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
               static_cast<uint32_t>(bytes[4 * i + 2]) << 16 |
               static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
  }
  return words;
}

// Data accesses of the instruction at index `at` (from the row's first):
// `words` of `size` bytes from `address`, 4 apart, and `step` further on
// each time it runs again.
struct Access {
  int at;
  uint32_t address;
  uint32_t size = 4;
  bool write = false;
  uint32_t words = 1;
  int32_t step = 0;
};

struct Row {
  const char* name;
  const char* before;  // run once
  const char* loop;    // run `times` times: with more than one, its last
                       // instruction branches back, taken all but the last time
  int times;
  std::vector<Access> accesses;
  std::vector<int> failing;  // instructions whose condition never holds
  uint64_t cycles;           // counted by hand
  CycleConfig config = {};
};

CycleModel RunRow(const Row& row) {
  const std::size_t before = *row.before ? Assemble(row.before).size() : 0;
  const std::vector<uint32_t> code = Assemble(std::string(row.before) + "\nloop:\n" + row.loop);
  EXPECT_GT(code.size(), before);
  CycleModel model(row.config);
  std::vector<int> runs(code.size(), 0);
  const auto execute = [&](std::size_t i, bool last_time) {
    const uint32_t address = kCode + 4 * static_cast<uint32_t>(i);
    for (const Access& a : row.accesses) {
      if (a.at != static_cast<int>(i)) continue;
      for (uint32_t w = 0; w < a.words; ++w) {
        model.data(a.address + static_cast<uint32_t>(a.step * runs[i]) + 4 * w, a.size, a.write);
      }
    }
    bool passed =
        std::find(row.failing.begin(), row.failing.end(), static_cast<int>(i)) == row.failing.end();
    const bool branches_back = row.times > 1 && i + 1 == code.size();
    if (branches_back && last_time) passed = false;
    const uint32_t next =
        branches_back && passed ? kCode + 4 * static_cast<uint32_t>(before) : address + 4;
    model.instruction(Executed{address, code[i], passed, next});
    ++runs[i];
  };
  for (std::size_t i = 0; i < before; ++i) execute(i, true);
  for (int time = 0; time < row.times; ++time) {
    for (std::size_t i = before; i < code.size(); ++i) execute(i, time + 1 == row.times);
  }
  return model;
}

const Row kRows[] = {
    // mov 26 + 1; subs 1 each of 10 times; bne taken 9 × 3, then 1:
    // 27 + 10 + 27 + 1.
    {"TakenBranches", "mov r0, #10", "subs r0, r0, #1\nbne loop", 10, {}, {}, 65},
    // The loop starts at 0x8004 and ends in the second line (0x8020): mov
    // 26 + 1; the first pass waits 26 at 0x8020; each pass 9 adds, subs,
    // bne: 13, the last 11: 27 + 26 + 13 + 13 + 11.
    {"LoopOverTwoLines",
     "mov r0, #3",
     ".rept 9\nadd r1, r1, #1\n.endr\nsubs r0, r0, #1\nbne loop",
     3,
     {},
     {},
     90},
    // mov 27; each pass ldr 1, add 1 + 1 waiting for r2, subs 1, bne 3 (the
    // last 1): 7 × 7 + 5; the first load fills its line, 26, the other
    // seven hit it: 27 + 54 + 26.
    {"WordLoadUse",
     "mov r0, #8",
     "ldr r2, [r1], #4\nadd r3, r3, r2\nsubs r0, r0, #1\nbne loop",
     8,
     {{.at = 1, .address = 0x10000, .step = 4}},
     {},
     107},
    // ldrb issues at 26 and waits 26 for its line: ends at 53, r2 at
    // 26 + 26 + 3 = 55; mov 53-54; add waits to 55, ends 56. ldrsh hits
    // the line: issues at 56, r4 at 59; the add right after waits 2: 59-60.
    {"ByteAndHalfwordLoadUse",
     "",
     "ldrb r2, [r1]\nmov r4, #0\nadd r3, r2, #1\nldrsh r4, [r1, #2]\nadd r5, r4, #1",
     1,
     {{.at = 0, .address = 0x10000, .size = 1}, {.at = 3, .address = 0x10002, .size = 2}},
     {},
     60},
    // A condition that fails costs 1 and still waits: ldr 26 + 1 + 26,
    // r1 at 54; addne waits 1 and takes 1: 55; moveq 1: 56.
    {"FailedConditionsStillWait",
     "",
     "ldr r1, [r0]\naddne r2, r1, #1\nmoveq r3, #1",
     1,
     {{.at = 0, .address = 0x10000}},
     {1, 2},
     56},
    // Fetch 26; mul 2, add waits 1 and takes 1; smulbb 1, add 1 + 1; smull
    // 3, add of RdLo 1; smull 3, add of RdHi 1 + 1; muls 4, add 1;
    // smlalbb 2, add 1 + 1; smulwb 1, add 1 + 1; mla 2, mla of its result
    // 1 + 2: 26 + 4 + 3 + 4 + 5 + 5 + 4 + 3 + 5.
    {"Multiplies",
     "",
     "mul r2, r0, r1\nadd r3, r2, #1\n"
     "smulbb r2, r0, r1\nadd r3, r2, r2\n"
     "smull r2, r3, r0, r1\nadd r4, r2, #1\n"
     "smull r2, r3, r0, r1\nadd r4, r3, #1\n"
     "muls r2, r0, r1\nadd r3, r2, #1\n"
     "smlalbb r2, r3, r0, r1\nadd r4, r2, #1\n"
     "smulwb r2, r0, r1\nadd r3, r2, #1\n"
     "mla r2, r0, r1, r2\nmla r2, r0, r1, r2",
     1,
     {},
     {},
     // Sixteen instructions span two lines: the second waits 26 too.
     26 + 4 + 3 + 4 + 5 + 5 + 4 + 3 + 5 + 26},
    // Fetch 26; clz 1, add 1; qadd 1, add waits 1 and takes 1; swpb 2,
    // its read filling the line (26), its write then hitting it; r1 2
    // cycles after its end, so the add waits 2: 26 + 2 + 3 + 2 + 26 + 3.
    {"CountZerosSaturateSwap",
     "",
     "clz r1, r0\nadd r2, r1, #1\nqadd r1, r0, r2\nadd r3, r1, #1\n"
     "swpb r1, r2, [r0]\nadd r3, r1, #1",
     1,
     {{.at = 4, .address = 0x10000, .size = 1},
      {.at = 4, .address = 0x10000, .size = 1, .write = true}},
     {},
     62},
    // ldm of 4: issues at 26, its first word fills the line (26), 4
    // cycles; r4, the fourth, 1 cycle after its end: the add waits 1:
    // 26 + 26 + 4 + 1 + 1.
    {"LoadMultiple",
     "",
     "ldmia r0, {r1-r4}\nadd r5, r4, #1",
     1,
     {{.at = 0, .address = 0x10000, .words = 4}},
     {},
     58},
    // Fetch 26; mov pc 3, bx 3, ldr pc 5 with its line filled (26), pop of
    // r4 and pc 2 + 4 (hits), add shifted by a register 2, moveq to pc
    // failing 1: 26 + 3 + 3 + 31 + 6 + 2 + 1.
    {"ChangesOfFlow",
     "",
     "mov pc, lr\nbx lr\nldr pc, [r0]\npop {r4, pc}\nadd r0, r0, r1, lsl r2\n"
     "moveq pc, lr",
     1,
     {{.at = 2, .address = 0x10000}, {.at = 3, .address = 0x10008, .words = 2}},
     {5},
     72},
    // Five stores into the write buffer (they miss the data cache) at
    // 26..30, one burst: the first leaves at 26 + 12 = 38, the others 2
    // apart, the last at 46; stm ends at 31. The pop's first load misses
    // and waits for the bus: 46 + 26 = 72, then 5 + 4 cycles: 31 + 41 + 9.
    {"ReadsWaitForTheWriteBuffer",
     "",
     "push {r4-r7, lr}\npop {r4-r7, pc}",
     1,
     {{.at = 0, .address = 0x1FFEC, .write = true, .words = 5},
      {.at = 1, .address = 0x1FFEC, .words = 5}},
     {},
     81},
    // Twelve stores at 26..37, one burst, leave at 38, 40, ..., 60; the
    // second stm, the same burst, issues at 38 with eleven still in (the
    // first has gone): its stores 0-8 find room as the first stm's leave,
    // one every 2 cycles, store 9 finds the buffer full of 16 and waits 1
    // for the one leaving at 48, stores 10 and 11 wait 1 each the same
    // way: 38 + 12 + 3.
    {"SixteenStores",
     "",
     "stmia r0!, {r1-r12}\nstmia r0!, {r1-r12}",
     1,
     {{.at = 0, .address = 0x20000, .write = true, .words = 12},
      {.at = 1, .address = 0x20030, .write = true, .words = 12}},
     {},
     53},
    // Stores 64 bytes apart, each a burst of its own: at 26, 27, 28, 29
    // they leave at 38, 50, 62, 74, filling the 4 addresses; the fifth
    // waits for 38 (8) and leaves at 86, ending at 39; the sixth waits for
    // 50 (11): 39 + 11 + 1.
    {"FourAddresses",
     "",
     ".rept 6\nstr r1, [r0], #64\n.endr",
     1,
     {{.at = 0, .address = 0x20000, .write = true},
      {.at = 1, .address = 0x20040, .write = true},
      {.at = 2, .address = 0x20080, .write = true},
      {.at = 3, .address = 0x200C0, .write = true},
      {.at = 4, .address = 0x20100, .write = true},
      {.at = 5, .address = 0x20140, .write = true}},
     {},
     51},
    // Five lines 4 KiB apart share a set of 4 ways: round robin replaces
    // the oldest, so A+4K still hits and A, replaced by A+16K, misses:
    // 26 + 7 × 1 + 6 × 26.
    {"RoundRobinInASet",
     "",
     ".rept 7\nldr r1, [r0]\n.endr",
     1,
     {{.at = 0, .address = 0x10000},
      {.at = 1, .address = 0x11000},
      {.at = 2, .address = 0x12000},
      {.at = 3, .address = 0x13000},
      {.at = 4, .address = 0x14000},
      {.at = 5, .address = 0x11000},
      {.at = 6, .address = 0x10000}},
     {},
     189},
    // A's line made dirty by a store that hits (54); the load of A+16K
    // replaces it (135-162) and its write-back holds the bus to 187, so
    // the load of another set's line starts there: 187 + 26 + 1.
    {"DirtyLineWrittenBack",
     "",
     "ldr r1, [r0]\nstr r2, [r0]\n.rept 5\nldr r1, [r0]\n.endr",
     1,
     {{.at = 0, .address = 0x10000},
      {.at = 1, .address = 0x10000, .write = true},
      {.at = 2, .address = 0x11000},
      {.at = 3, .address = 0x12000},
      {.at = 4, .address = 0x13000},
      {.at = 5, .address = 0x14000},
      {.at = 6, .address = 0x10020}},
     {},
     214},
    // No caches: each fetch and the load are one-word reads of 12: mov
    // 12 + 1, add 12 + 1, ldr 12 + 1 + 12.
    {"NoCaches",
     "",
     "mov r0, #1\nadd r0, r0, #1\nldr r1, [r2]",
     1,
     {{.at = 2, .address = 0x10000}},
     {},
     51,
     CycleConfig{.icache_kib = 0, .dcache_kib = 0, .memory_wait = 10}},
    // A slower memory: a fill of 30 + 16, then subs and bne as above:
    // 46 + 1 + 4 × 1 + 3 × 3 + 1.
    {"SlowerMemory",
     "mov r0, #4",
     "subs r0, r0, #1\nbne loop",
     4,
     {},
     {},
     61,
     CycleConfig{.icache_kib = 16, .dcache_kib = 16, .memory_wait = 30}},
};

class CycleRow : public ::testing::TestWithParam<Row> {};

TEST_P(CycleRow, TakesTheCyclesCountedByHand) {
  const CycleModel model = RunRow(GetParam());
  EXPECT_EQ(model.cycles(), GetParam().cycles);
  const host::emu::CycleCauses& c = model.causes();
  EXPECT_EQ(c.issues + c.refills + c.longer + c.interlocks + c.fetches + c.loads + c.stores,
            model.cycles());
}

INSTANTIATE_TEST_SUITE_P(Loops, CycleRow, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

// Rows of the table, their cycles by cause.
struct CausesCase {
  const char* row;
  host::emu::CycleCauses causes;
};

const CausesCase kCauses[] = {
    // 33 instructions, 7 taken bne's 2 more each, 8 waits of 1 for r2, the
    // fetch and the load's fill 26 each.
    {"WordLoadUse", {.issues = 33, .refills = 14, .interlocks = 8, .fetches = 26, .loads = 26}},
    // Two stm's of 12, 11 cycles more each, the fetch 26, the second's
    // stores 3 waiting for room.
    {"SixteenStores", {.issues = 2, .longer = 22, .fetches = 26, .stores = 3}},
    // Six str's, the fetch, the fifth's and sixth's waits for an address.
    {"FourAddresses", {.issues = 6, .fetches = 26, .stores = 19}},
};

class CyclesByCause : public ::testing::TestWithParam<CausesCase> {};

TEST_P(CyclesByCause, AreCountedApart) {
  const auto row = std::ranges::find_if(
      kRows, [](const Row& r) { return std::string(r.name) == GetParam().row; });
  ASSERT_NE(row, std::end(kRows));
  const host::emu::CycleCauses got = RunRow(*row).causes();
  const host::emu::CycleCauses& want = GetParam().causes;
  EXPECT_EQ(got.issues, want.issues);
  EXPECT_EQ(got.refills, want.refills);
  EXPECT_EQ(got.longer, want.longer);
  EXPECT_EQ(got.interlocks, want.interlocks);
  EXPECT_EQ(got.fetches, want.fetches);
  EXPECT_EQ(got.loads, want.loads);
  EXPECT_EQ(got.stores, want.stores);
}

INSTANTIATE_TEST_SUITE_P(Rows, CyclesByCause, ::testing::ValuesIn(kCauses),
                         [](const auto& c) { return std::string(c.param.row); });

// An instruction after which the processor went elsewhere than the next
// word with nothing in its word to say so (an exception was taken) costs
// the 3 cycles of a refill, not 1.
TEST(CycleModel, AnExceptionAfterAnyInstructionRefills) {
  CycleModel model;
  const uint32_t add = Assemble("add r0, r0, #1").at(0);
  model.instruction(Executed{kCode, add, true, kCode + 4});  // fetch 26 + 1
  EXPECT_EQ(model.instruction(Executed{kCode + 4, add, true, 0x18}), 3u);
}

TEST(CycleModel, CacheSizesAreThoseOfTheProcessor) {
  for (const uint32_t kib : {0u, 4u, 8u, 16u, 32u, 64u, 128u}) {
    EXPECT_TRUE(host::emu::valid_cache_kib(kib)) << kib;
  }
  for (const uint32_t kib : {1u, 2u, 3u, 12u, 24u, 256u}) {
    EXPECT_FALSE(host::emu::valid_cache_kib(kib)) << kib;
    EXPECT_THROW(CycleModel(CycleConfig{.icache_kib = kib}), std::invalid_argument) << kib;
  }
}

}  // namespace
