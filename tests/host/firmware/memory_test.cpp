// The memory services: accounting and the fresh-block pattern, overlapping
// copies, the release routine, and the faults of bad releases and overruns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "firmware/memory.h"
#include "host/firmware/firmware.h"
#include "host/firmware/memory.h"
#include "host/firmware/trace.h"
#include "tests/host/firmware/helpers.h"

namespace host::fw {
namespace {

using test::fault_of;
using ::testing::MatchesRegex;

// Checks the firmware heap by calling its fw_ services and then reading the bookkeeping behind
// them: the ids of the held blocks, the bytes in use and the text of a fault or trace line. The
// heap, the foreign-release handler and the trace sink are shared by the whole process, so the
// fixture clears them around each test. A reset starts block ids at 1 again, which is why expected
// texts can name @1 and @2 in order of allocation.
class Memory : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_memory({});
    set_foreign_release({});
  }
  void TearDown() override {
    // The sink and the handler that tests install capture locals of the test body by reference.
    // Those are gone by now, so both are dropped before the heap is reset.
    set_trace_sink({});
    set_foreign_release({});
    reset_memory({});
  }
};

std::vector<uint64_t> held_ids() {
  std::vector<uint64_t> ids;
  for (const BlockInfo& block : held_blocks()) ids.push_back(block.id);
  return ids;
}

TEST_F(Memory, AccountsEveryBlockAndFillsItWithThePattern) {
  auto* a = static_cast<uint8_t*>(fw_alloc(16));
  // A block of 0 bytes still takes an id, here 2, and is held like the others, but adds nothing to
  // the 16 + 100 = 116 bytes in use.
  fw_alloc(0);
  auto* c = static_cast<uint8_t*>(fw_alloc(100));
  EXPECT_TRUE(std::all_of(a, a + 16, [](uint8_t byte) { return byte == 0xA5; }));
  EXPECT_TRUE(std::all_of(c, c + 100, [](uint8_t byte) { return byte == 0xA5; }));
  EXPECT_EQ(held_ids(), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(heap_in_use(), 116u);

  fw_free(a);
  fw_free(nullptr);
  EXPECT_EQ(held_ids(), (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(heap_in_use(), 100u);
  // The peak keeps the highest total, so it stays at 116 after the release brings the use down to
  // 100.
  EXPECT_EQ(heap_peak(), 116u);
  fw_alloc(8);
  // Ids are not reused: the new block gets 4 although 1 is free again.
  EXPECT_EQ(held_ids(), (std::vector<uint64_t>{2, 3, 4}));
  EXPECT_EQ(find_block(c)->size, 100u);
}

TEST_F(Memory, DescribesPointersByBlock) {
  auto* a = static_cast<uint8_t*>(fw_alloc(16));
  auto* empty = static_cast<uint8_t*>(fw_alloc(0));
  int local = 0;
  EXPECT_EQ(describe(nullptr), "0");
  EXPECT_EQ(describe(a), "@1");
  EXPECT_EQ(describe(a + 15), "@1+15");
  EXPECT_EQ(describe(empty), "@2");
  EXPECT_EQ(describe(&local), "*");
}

TEST_F(Memory, BadReleasesFault) {
  struct Case {
    const char* name;
    void (*release)(uint8_t* block);
    const char* message;  // a regular expression
  };
  // The whole message must match. Only the addresses differ from run to run, so those alone are
  // left open as hex digits.
  static const Case kCases[] = {
      {"twice",
       [](uint8_t* b) {
         fw_free(b);
         fw_free(b);
       },
       "^free \\(0x15\\): @1 \\(0x[0-9a-f]+\\) was released already$"},
      {"twice through the routine",
       [](uint8_t* b) {
         // A double release through the routine is reported under the routine's own name and
         // number, not those of free.
         fw_free_routine()(b);
         fw_free_routine()(b);
       },
       "^free_routine \\(0x8015\\): @1 \\(0x[0-9a-f]+\\) was released already$"},
      {"inside a block", [](uint8_t* b) { fw_free(b + 4); },
       "^free \\(0x15\\): @1\\+4 is inside a block, not its start$"},
      {"unknown",
       [](uint8_t*) {
         static int stray;
         fw_free(&stray);
       },
       "^free \\(0x15\\): 0x[0-9a-f]+ is no block of the heap$"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh heap: the messages expect the block to be @1, and two of the cases
    // leave theirs held.
    reset_memory({});
    auto* block = static_cast<uint8_t*>(fw_alloc(32));
    EXPECT_THAT(fault_of([&] { c.release(block); }), MatchesRegex(c.message));
  }
}

TEST_F(Memory, ReleaseRoutineHandsForeignPointersToTheHandler) {
  struct Case {
    const char* name;
    bool has_handler;
    bool accepts;
    bool faults;
  };
  static const Case kCases[] = {
      {"no handler", false, false, true},
      {"handler declines", true, false, true},
      {"handler accepts", true, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    uint8_t image[4] = {};
    const void* seen = nullptr;
    set_foreign_release(nullptr);
    if (c.has_handler) {
      // The handler's result decides: true means it took the pointer, false leaves it a fault.
      // Recording the pointer shows that it was asked even when it declines.
      set_foreign_release([&](void* p) {
        seen = p;
        return c.accepts;
      });
    }
    EXPECT_EQ(!fault_of([&] { fw_free_routine()(image); }).empty(), c.faults);
    EXPECT_EQ(seen, c.has_handler ? image : nullptr);
  }
  // The accepting handler of the last case is still installed, yet a heap block goes back to the
  // heap.
  void* block = fw_alloc(64);
  fw_free_routine()(block);
  EXPECT_TRUE(held_blocks().empty());
}

TEST_F(Memory, CopyMovesOverlappingRanges) {
  struct Case {
    const char* name;
    uint32_t dest, src, size;
    const char* expected;
  };
  // With the source below, a plain forward byte copy would reread bytes it had just written and
  // give 0101010189.
  static const Case kCases[] = {
      {"source above", 0, 2, 6, "2345676789"},
      {"source below", 2, 0, 6, "0101234589"},
      {"same place", 3, 3, 4, "0123456789"},
      {"nothing", 0, 5, 0, "0123456789"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto* block = static_cast<char*>(fw_alloc(10));
    std::memcpy(block, "0123456789", 10);
    fw_copy(block + c.dest, block + c.src, c.size);
    EXPECT_EQ(std::string(block, 10), c.expected);
    fw_free(block);
  }
}

TEST_F(Memory, ZeroAndCopyStayInsideTheirBlocks) {
  auto* big = static_cast<uint8_t*>(fw_alloc(256));
  auto* small = static_cast<uint8_t*>(fw_alloc(64));
  uint8_t outside[300] = {};
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;  // "" when the call must pass
  };
  // The limit is the end of the block, not its size alone: 250 + 10 = 260 is past 256, while 192 +
  // 64 = 256 just fits. Memory that belongs to no block has no known end and passes.
  const Case cases[] = {
      {"zero past the end", [&] { fw_zero(big + 250, 10); },
       "zero (0x11D): 10 bytes at @1+250 run past the end of @1 (256 bytes)"},
      {"copy into a block", [&] { fw_copy(big + 200, small, 57); },
       "copy (0x11E): 57 bytes at @1+200 run past the end of @1 (256 bytes)"},
      {"copy out of a block", [&] { fw_copy(outside, small + 10, 60); },
       "copy (0x11E): 60 bytes at @2+10 run past the end of @2 (64 bytes)"},
      {"zero through null", [&] { fw_zero(nullptr, 4); }, "zero (0x11D): 4 bytes at 0"},
      {"zero of the whole block", [&] { fw_zero(big, 256); }, ""},
      {"copy up to the end", [&] { fw_copy(big + 192, small, 64); }, ""},
      {"memory outside every block", [&] { fw_zero(outside, 300); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fault_of(c.call), c.message);
  }
  // No case above writes to this block, so it still holds the pattern, and the bytes on either
  // side of 10 to 14 show that only those were cleared.
  fw_zero(small + 10, 5);
  EXPECT_EQ(small[9], 0xA5);
  EXPECT_EQ(small[10], 0);
  EXPECT_EQ(small[14], 0);
  EXPECT_EQ(small[15], 0xA5);
}

TEST_F(Memory, ThreadsShareTheHeap) {
  constexpr int kRounds = 2000;
  auto churn = [] {
    // Sizes run from 0 to 96, so empty blocks are churned too.
    for (int i = 0; i < kRounds; ++i) fw_free(fw_alloc(static_cast<uint32_t>(i % 97)));
  };
  std::thread other(churn);
  churn();
  other.join();
  EXPECT_TRUE(held_blocks().empty());
  EXPECT_EQ(heap_in_use(), 0u);
  fw_alloc(1);
  // Two threads of 2000 rounds use up ids 1 to 4000. A lost or doubled count would make this one
  // differ from 4001.
  EXPECT_EQ(held_ids(), (std::vector<uint64_t>{2 * kRounds + 1}));
}

TEST_F(Memory, TracesEveryCall) {
  std::vector<std::string> lines;
  set_trace_sink([&](std::string_view line) { lines.emplace_back(line); });
  // The clock is in microseconds and the trace prints milliseconds, so 7000 shows as 7.
  set_now_us(7000);
  auto* a = static_cast<uint8_t*>(fw_alloc(16));
  void* b = fw_alloc(8);
  fw_zero(a, 16);
  fw_copy(a + 4, b, 8);
  fw_free(a);
  fw_free_routine()(b);
  // The fixture does not reset the clock, so the test puts it back itself.
  set_now_us(0);
  // The routine leaves two lines: its own, without the pointer, then that of the free it makes for
  // a heap block.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "7 0x14 alloc 16 = @1",
                       "7 0x14 alloc 8 = @2",
                       "7 0x11D zero @1 16",
                       "7 0x11E copy @1+4 @2 8",
                       "7 0x15 free @1",
                       "7 0x8015 free_routine",
                       "7 0x15 free @2",
                   }));
}

}  // namespace
}  // namespace host::fw
