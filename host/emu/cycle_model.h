// What an ARM926EJ-S would spend on the instructions the image runs: its
// five-stage pipeline (fetch, decode, execute, memory, write), its
// instruction and data caches and the memory behind them, one bus shared
// by line fills and the write buffer.
//
// A value fed, in the order they ran, each executed instruction after the
// data accesses it made, so that it can be run and tested apart from the
// emulator. The cycle numbers and the rule of each kind of instruction are
// the table kTimings in cycle_model.cpp; the memory's rules are stated
// beside CycleModel below.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace host::emu {

// The processor's caches and memory.
struct CycleConfig {
  // Each cache's size in KiB: 0 (none), or 4 to 128, a power of two, the
  // sizes the ARM926EJ-S may be built with. The usual handset SoC has 16 of
  // each.
  uint32_t icache_kib = 16;
  uint32_t dcache_kib = 16;
  // Cycles of the 104 MHz core from the start of a memory read until its
  // first word arrives; each word then takes 2 more (a 32-bit bus at half
  // the core's clock). 10 is our estimate for the usual handset's SDRAM on
  // a 52 MHz bus: about 5 bus cycles to open a row and wait out a CAS
  // latency of 2. A line fill then takes 10 + 8 × 2 = 26 cycles.
  uint32_t memory_wait = 10;
};

// Whether `kib` is a size an ARM926EJ-S cache may have (0: none).
bool valid_cache_kib(uint32_t kib);

// One instruction as it ran.
struct Executed {
  uint32_t address;
  uint32_t word;  // ARM state only: the image is ARM code
  bool passed;    // its condition held
  uint32_t next;  // the address that ran after it
};

// Where the cycles went; they add up to all of them.
struct CycleCauses {
  uint64_t issues = 0;      // the first cycle of each instruction
  uint64_t refills = 0;     // the rest of a change of flow's (a taken branch's 2, ...)
  uint64_t longer = 0;      // the rest of other instructions' (multiplies, LDM, STM, ...)
  uint64_t interlocks = 0;  // waits for a register
  uint64_t fetches = 0;     // waits for an instruction's line, or word without a cache
  uint64_t loads = 0;       // loads' waits for memory
  uint64_t stores = 0;      // stores' waits for room in the write buffer
};

// A cache of 4 ways and 32-byte lines, replacing round robin within a set:
// the ARM926EJ-S's choice with the RR bit of its control register set. Its
// other choice, pseudo-random, would tie the counts to a generator whose
// sequence we do not know.
class Cache {
 public:
  explicit Cache(uint32_t kib);

  bool present() const { return sets_ != 0; }
  // Whether the line holding `address` is in the cache; a write that hits
  // makes it dirty.
  bool lookup(uint32_t address, bool write);
  // Brings the line holding `address` in; returns whether the line it
  // replaced was dirty and must be written back.
  bool fill(uint32_t address);

 private:
  struct Line {
    uint32_t tag = 0;  // the address's line number, address >> 5
    bool valid = false;
    bool dirty = false;
  };
  static constexpr uint32_t kWays = 4;

  uint32_t sets_ = 0;
  std::vector<Line> lines_;      // sets_ × kWays, set by set
  std::vector<uint8_t> victim_;  // per set: the way the next fill replaces
};

// Memory, as the model sees it:
// - A read from memory waits until the bus is free (no write left in the
//   write buffer, no line being written back), then memory_wait cycles,
//   then 2 cycles a word: a line fill 26 cycles by default, one word 12.
// - The instruction fetch looks in the instruction cache; a miss fills the
//   line before the instruction can issue. Without an instruction cache
//   each fetch is a one-word read.
// - A load that hits the data cache costs nothing more; a miss fills the
//   line (read allocation) and the load waits for it. Without a data cache
//   each load is a one-word read.
// - A store that hits the data cache dirties its line (write-back) and
//   costs nothing more. A store that misses does not allocate: it goes to
//   the write buffer, which holds 16 stores under 4 addresses and writes
//   them in order. A store to the address right after the newest one in
//   the buffer joins its burst and holds the bus 2 cycles; any other
//   starts a burst of its own and holds it memory_wait + 2. A store waits
//   only when the buffer is full (16 stores, or 4 bursts and it starts a
//   fifth), until the oldest store, or burst, has gone.
// - A line replaced dirty is written back after the fill that replaced
//   it, holding the bus for memory_wait + 16 cycles; the processor goes on
//   and waits only if it needs the bus before that is done.
class CycleModel {
 public:
  // Throws std::invalid_argument for a cache size no ARM926EJ-S has.
  explicit CycleModel(const CycleConfig& config = {});

  // A data access of the instruction fed next, in the order it made them.
  void data(uint32_t address, uint32_t size, bool write);
  // The instruction, after its data accesses: the cycles it added.
  uint64_t instruction(const Executed& insn);
  // Every cycle so far, and where they went.
  uint64_t cycles() const { return now_; }
  const CycleCauses& causes() const { return causes_; }

 private:
  struct Access {
    uint32_t address;
    uint32_t size;
    bool write;
  };

  // The row of the timings' table of a word, remembered by address.
  struct Decoded {
    uint32_t word = 0;
    uint8_t row = 0;
    bool known = false;
  };

  uint8_t row_of(uint32_t address, uint32_t word);
  uint64_t read_memory(uint64_t at, uint32_t words);
  uint64_t fetch(uint32_t address, uint64_t at);
  uint64_t load(uint32_t address, uint64_t at);
  uint64_t store(uint32_t address, uint32_t size, uint64_t at);
  uint64_t access(const Access& a, uint64_t at);

  CycleConfig config_;
  Cache icache_;
  Cache dcache_;
  CycleCauses causes_;
  uint64_t now_ = 0;                  // when the next instruction may issue
  std::array<uint64_t, 16> ready_{};  // when each register's value may be read
  std::vector<Access> accesses_;      // of the instruction fed next
  std::vector<Decoded> decoded_ = std::vector<Decoded>(4096);
  // When each of up to N things in the write buffer will have left it,
  // oldest first.
  template <std::size_t N>
  struct Leaving {
    std::array<uint64_t, N> at{};
    uint32_t head = 0;
    uint32_t count = 0;

    bool full() const { return count == N; }
    uint64_t oldest() const { return at[head]; }
    uint64_t& newest() { return at[(head + count - 1) % N]; }
    void push(uint64_t t) { at[(head + count++) % N] = t; }
    // Forgets those gone by `t`.
    void drop_until(uint64_t t) {
      while (count > 0 && at[head] <= t) {
        head = (head + 1) % N;
        --count;
      }
    }
  };
  Leaving<16> stores_;       // each store
  Leaving<4> bursts_;        // each burst's last store
  uint32_t next_store_ = 0;  // the address right after the newest store
  uint64_t bus_free_ = 0;    // when the last write or line fill is done
};

}  // namespace host::emu
