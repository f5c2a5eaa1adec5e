// The ARM926EJ-S's cycles (cycle_model.h). Each instruction issues once
// it is fetched and the registers it reads are ready, takes the cycles its
// row of kTimings gives, plus whatever its data accesses wait for memory,
// and makes its results ready some cycles after it issued. An instruction
// that reads a register before it is ready waits (an interlock); flags are
// always ready.
#include "host/emu/cycle_model.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace host::emu {
namespace {

// Which fields of the word name the registers an instruction reads and
// writes.
enum class Form : uint8_t {
  kNone,
  kMultiply,        // Rd 19:16 = Rm 3:0 × Rs 11:8 (+ Rn 15:12 with A, bit 21)
  kMultiplyLong,    // RdHi 19:16, RdLo 15:12 = Rm × Rs (+ RdHi:RdLo with A)
  kSignedMultiply,  // Rd 19:16 = Rm × Rs (+ Rn 15:12 but for SMULxy, SMULWy)
  kSignedLong,      // RdHi 19:16, RdLo 15:12 += Rm × Rs
  kSwap,            // Rd 15:12 = [Rn 19:16], [Rn] = Rm 3:0
  kExtraLoad,       // Rd 15:12 = [Rn 19:16 ± Rm 3:0 or an immediate]
  kExtraStore,      // [Rn ± Rm or an immediate] = Rd
  kDoubleLoad,      // Rd, Rd+1 = [Rn ± ...]
  kDoubleStore,     // [Rn ± ...] = Rd, Rd+1
  kSaturating,      // Rd 15:12 = Rm 3:0 ± Rn 19:16
  kCountZeros,      // Rd 15:12 = clz(Rm 3:0)
  kBranchExchange,  // to Rm 3:0 (BLX: LR written)
  kStatusRead,      // Rd 15:12 = PSR
  kStatusWrite,     // PSR = Rm 3:0 or an immediate
  kDataProcessing,  // Rd 15:12 = Rn 19:16 op shifted Rm 3:0 (by Rs 11:8) or an immediate
  kLoad,            // Rd 15:12 = [Rn 19:16 ± shifted Rm 3:0 or an immediate]
  kStore,           // [Rn ± ...] = Rd
  kLoadMultiple,    // the registers of 15:0 = [Rn 19:16 ...]
  kStoreMultiple,   // [Rn ...] = the registers of 15:0
  kBranch,          // BL: LR written
};

struct Timing {
  const char* name;
  uint32_t mask;  // the bits of the word that tell it, cond 31:28 included
  uint32_t match;
  Form form;
  uint8_t cycles;     // when its condition passes
  bool per_register;  // plus one cycle a register moved (LDM, STM)
  uint8_t result;     // cycles from issue until its result may be read
  uint8_t second;     // the same for its second result (RdHi, Rd+1)
  bool flow;          // it writes the PC when its condition passes
  const char* rule;
};

// The ARM926EJ-S's instruction timings (its ARM9EJ-S core's), first match
// wins. "Cycles" are those the instruction holds Execute when its condition
// passes; one that fails takes 1 cycle whatever it is (it waits for its
// registers all the same: the interlock is found in Decode, before Execute
// tests the condition). "Result" counts from the cycle it issued: an
// instruction that reads the result in the cycle after a 1-cycle one
// issued waits result - 1 cycles. Results of 0 mean none worth timing.
constexpr Timing kTimings[] = {
    // Unconditional space (cond 1111).
    {"BLX (immediate)", 0xFE000000, 0xFA000000, Form::kBranch, 3, false, 3, 0, true,
     "a taken branch: 3, the pipeline refilled from the target"},
    {"PLD", 0xFD70F000, 0xF550F000, Form::kNone, 1, false, 0, 0, false,
     "a hint the ARM926EJ-S does not act on: 1"},
    {"undefined (cond 1111)", 0xF0000000, 0xF0000000, Form::kNone, 3, false, 0, 0, true,
     "the undefined-instruction exception's entry: 3"},

    // Multiplies: the ARM9E multiplier takes 32 × 16 bits a cycle and stops
    // early on no operand's value, so the cycles depend on the operands'
    // widths and the kind, not on the numbers.
    {"MULS, MLAS", 0x0FD000F0, 0x00100090, Form::kMultiply, 4, false, 4, 0, false,
     "32 × 32, flags set: 4, the result at the end"},
    {"MUL, MLA", 0x0FC000F0, 0x00000090, Form::kMultiply, 2, false, 3, 0, false,
     "32 × 32 in two passes: 2, the result 1 cycle after"},
    {"SMULLS, UMULLS, SMLALS, UMLALS", 0x0F9000F0, 0x00900090, Form::kMultiplyLong, 5, false, 5, 5,
     false, "32 × 32 to 64, flags set: 5, both halves at the end"},
    {"SMULL, UMULL, SMLAL, UMLAL", 0x0F8000F0, 0x00800090, Form::kMultiplyLong, 3, false, 3, 4,
     false, "32 × 32 to 64: 3, RdLo at the end, RdHi 1 cycle after"},

    // Swaps: a load and a store, locked together.
    {"SWPB", 0x0FF00FF0, 0x01400090, Form::kSwap, 2, false, 4, 0, false,
     "2; the byte loaded 2 cycles after the end, as a byte load's"},
    {"SWP", 0x0FF00FF0, 0x01000090, Form::kSwap, 2, false, 3, 0, false,
     "2; the word loaded 1 cycle after the end, as a word load's"},

    // Halfword, signed byte and doubleword transfers.
    {"LDRD", 0x0E1000F0, 0x000000D0, Form::kDoubleLoad, 2, false, 2, 3, false,
     "two words: 2; Rd as a word load's, Rd+1 a cycle later"},
    {"STRD", 0x0E1000F0, 0x000000F0, Form::kDoubleStore, 2, false, 0, 0, false, "two words: 2"},
    {"LDRH, LDRSB, LDRSH", 0x0E100090, 0x00100090, Form::kExtraLoad, 1, false, 3, 0, false,
     "1; the result 3 cycles after issue, a cycle later than a word's for the extension in "
     "Write: the next instruction waits 2, the one after 1"},
    {"STRH", 0x0E1000F0, 0x000000B0, Form::kExtraStore, 1, false, 0, 0, false, "1"},

    // The rest of the miscellaneous space (bits 27:23 00010, bit 20 clear).
    {"BX", 0x0FFFFFF0, 0x012FFF10, Form::kBranchExchange, 3, false, 0, 0, true,
     "a taken branch: 3"},
    {"BLX (register)", 0x0FFFFFF0, 0x012FFF30, Form::kBranchExchange, 3, false, 3, 0, true,
     "a taken branch: 3, LR written"},
    {"CLZ", 0x0FFF0FF0, 0x016F0F10, Form::kCountZeros, 1, false, 1, 0, false,
     "1, the result for the next instruction"},
    {"QADD, QSUB, QDADD, QDSUB", 0x0F900FF0, 0x01000050, Form::kSaturating, 1, false, 2, 0, false,
     "1; the result 1 cycle late, saturated in Memory"},
    {"SMLALxy", 0x0FF00090, 0x01400080, Form::kSignedLong, 2, false, 3, 3, false,
     "16 × 16 plus 64: 2, the result 1 cycle after"},
    {"SMULWy", 0x0FF000B0, 0x012000A0, Form::kSignedMultiply, 1, false, 2, 0, false,
     "32 × 16: 1 pass, the result 1 cycle after"},
    {"SMLAWy", 0x0FF000B0, 0x01200080, Form::kSignedMultiply, 1, false, 2, 0, false,
     "32 × 16 plus 32: 1 pass, the result 1 cycle after"},
    {"SMULxy", 0x0FF00090, 0x01600080, Form::kSignedMultiply, 1, false, 2, 0, false,
     "16 × 16: 1 pass, the result 1 cycle after"},
    {"SMLAxy", 0x0FF00090, 0x01000080, Form::kSignedMultiply, 1, false, 2, 0, false,
     "16 × 16 plus 32: 1 pass, the result 1 cycle after"},
    {"MRS", 0x0FBF0FFF, 0x010F0000, Form::kStatusRead, 2, false, 2, 0, false, "2"},
    {"MSR (register, control field)", 0x0FB1FFF0, 0x0121F000, Form::kStatusWrite, 3, false, 0, 0,
     false, "3: a mode or interrupt mask changed refills the pipeline"},
    {"MSR (immediate, control field)", 0x0FB1F000, 0x0321F000, Form::kStatusWrite, 3, false, 0, 0,
     false, "3, as from a register"},
    {"MSR (register, flags)", 0x0FB0FFF0, 0x0120F000, Form::kStatusWrite, 1, false, 0, 0, false,
     "1"},
    {"MSR (immediate, flags)", 0x0FB0F000, 0x0320F000, Form::kStatusWrite, 1, false, 0, 0, false,
     "1"},
    {"undefined (miscellaneous)", 0x0D900000, 0x01000000, Form::kNone, 3, false, 0, 0, true,
     "the undefined-instruction exception's entry (BKPT's too): 3"},

    // Data processing (TST, TEQ, CMP, CMN set only flags).
    {"compare, shift by register", 0x0F900010, 0x01100010, Form::kDataProcessing, 2, false, 0, 0,
     false, "2: Rs is read in a cycle of its own"},
    {"compare", 0x0D900000, 0x01100000, Form::kDataProcessing, 1, false, 0, 0, false, "1"},
    {"data processing to PC, shift by register", 0x0E00F010, 0x0000F010, Form::kDataProcessing, 4,
     false, 0, 0, true, "2 + 2 to refill the pipeline"},
    {"data processing to PC", 0x0C00F000, 0x0000F000, Form::kDataProcessing, 3, false, 0, 0, true,
     "a taken branch: 3"},
    {"data processing, shift by register", 0x0E000010, 0x00000010, Form::kDataProcessing, 2, false,
     2, 0, false, "2: Rs is read in a cycle of its own; the result at the end"},
    {"data processing", 0x0C000000, 0x00000000, Form::kDataProcessing, 1, false, 1, 0, false,
     "1, the result for the next instruction"},

    // Word and byte transfers.
    {"undefined (media space)", 0x0E000010, 0x06000010, Form::kNone, 3, false, 0, 0, true,
     "the undefined-instruction exception's entry: 3"},
    {"LDR to PC", 0x0C10F000, 0x0410F000, Form::kLoad, 5, false, 0, 0, true,
     "5: the word loaded in Memory, then the refill from it"},
    {"LDRB", 0x0C500000, 0x04500000, Form::kLoad, 1, false, 3, 0, false,
     "1; the byte 3 cycles after issue, as LDRH's"},
    {"LDR", 0x0C500000, 0x04100000, Form::kLoad, 1, false, 2, 0, false,
     "1; the word 2 cycles after issue (the next instruction waits 1), 3 from an address not a "
     "multiple of 4, rotated in Write"},
    {"STR, STRB", 0x0C100000, 0x04000000, Form::kStore, 1, false, 0, 0, false, "1"},

    // Multiple transfers: one register a cycle over the 32-bit data bus.
    {"LDM with PC", 0x0E108000, 0x08108000, Form::kLoadMultiple, 4, true, 0, 0, true,
     "n + 4: n registers (PC among them), then the refill"},
    {"LDM", 0x0E100000, 0x08100000, Form::kLoadMultiple, 0, true, 0, 0, false,
     "n, at least 2; the k-th register (from 0) loaded 2 + k cycles after issue, so the last "
     "of two or more comes 1 cycle after the end"},
    {"STM", 0x0E100000, 0x08000000, Form::kStoreMultiple, 0, true, 0, 0, false, "n, at least 2"},

    // Branches, coprocessors, the supervisor call.
    {"B, BL", 0x0E000000, 0x0A000000, Form::kBranch, 3, false, 3, 0, true,
     "a taken branch: 3, the pipeline refilled from the target; BL's LR at the end"},
    {"LDC, STC", 0x0E000000, 0x0C000000, Form::kNone, 2, false, 0, 0, false,
     "2 (no coprocessor but CP15 is fitted; the image uses none)"},
    {"MCR, MRC", 0x0F000010, 0x0E000010, Form::kNone, 2, false, 0, 0, false, "2"},
    {"CDP", 0x0F000010, 0x0E000000, Form::kNone, 1, false, 0, 0, false, "1"},
    {"SVC", 0x0F000000, 0x0F000000, Form::kNone, 3, false, 0, 0, true,
     "the exception's entry: 3 (the firmware's service is not the image's work)"},
};

uint8_t row_of(uint32_t word) {
  for (uint8_t row = 0; row < std::size(kTimings); ++row) {
    if ((word & kTimings[row].mask) == kTimings[row].match) return row;
  }
  // Not reached: each space of the encoding ends in a row that takes the
  // rest of it.
  return static_cast<uint8_t>(std::size(kTimings) - 1);
}

constexpr uint32_t kPc = 15;
constexpr uint32_t kLr = 14;

uint32_t field(uint32_t word, int low) {
  return (word >> low) & 15;
}

// The registers an instruction reads, and those it writes.
struct Operands {
  uint32_t reads = 0;     // a mask
  uint32_t first = kPc;   // its result's register (PC: none timed)
  uint32_t second = kPc;  // its second result's
  uint32_t base = kPc;    // a base register written back
  uint32_t loads = 0;     // the registers an LDM loads, a mask
};

bool writes_back(uint32_t word) {
  const bool pre_index = word & (1u << 24);
  return !pre_index || (word & (1u << 21));
}

uint32_t bit(uint32_t reg) {
  return 1u << reg;
}

Operands operands(Form form, uint32_t word) {
  Operands o;
  const uint32_t rm = field(word, 0);
  const uint32_t rs = field(word, 8);
  const uint32_t r12 = field(word, 12);
  const uint32_t r16 = field(word, 16);
  const bool accumulate = word & (1u << 21);
  switch (form) {
    case Form::kNone:
      break;
    case Form::kMultiply:
      o.reads = bit(rm) | bit(rs) | (accumulate ? bit(r12) : 0);
      o.first = r16;
      break;
    case Form::kMultiplyLong:
      o.reads = bit(rm) | bit(rs) | (accumulate ? bit(r12) | bit(r16) : 0);
      o.first = r12;
      o.second = r16;
      break;
    case Form::kSignedMultiply: {
      // SMULxy (op 11) and SMULWy (op 01 with bit 5) add nothing.
      const uint32_t op = (word >> 21) & 3;
      const bool adds = op == 0 || (op == 1 && !(word & (1u << 5)));
      o.reads = bit(rm) | bit(rs) | (adds ? bit(r12) : 0);
      o.first = r16;
      break;
    }
    case Form::kSignedLong:
      o.reads = bit(rm) | bit(rs) | bit(r12) | bit(r16);
      o.first = r12;
      o.second = r16;
      break;
    case Form::kSwap:
      o.reads = bit(r16) | bit(rm);
      o.first = r12;
      break;
    case Form::kExtraLoad:
    case Form::kExtraStore:
    case Form::kDoubleLoad:
    case Form::kDoubleStore: {
      const bool register_offset = !(word & (1u << 22));
      o.reads = bit(r16) | (register_offset ? bit(rm) : 0);
      if (form == Form::kExtraStore) o.reads |= bit(r12);
      if (form == Form::kDoubleStore) o.reads |= bit(r12) | bit((r12 + 1) & 15);
      if (form == Form::kExtraLoad || form == Form::kDoubleLoad) o.first = r12;
      if (form == Form::kDoubleLoad) o.second = (r12 + 1) & 15;
      if (writes_back(word)) o.base = r16;
      break;
    }
    case Form::kSaturating:
      o.reads = bit(rm) | bit(r16);
      o.first = r12;
      break;
    case Form::kCountZeros:
      o.reads = bit(rm);
      o.first = r12;
      break;
    case Form::kBranchExchange:
      o.reads = bit(rm);
      if (word & (1u << 5)) o.first = kLr;
      break;
    case Form::kStatusRead:
      o.first = r12;
      break;
    case Form::kStatusWrite:
      if (!(word & (1u << 25))) o.reads = bit(rm);
      break;
    case Form::kDataProcessing: {
      const uint32_t opcode = (word >> 21) & 15;
      const bool moves = opcode == 13 || opcode == 15;  // MOV, MVN
      const bool compares = opcode >= 8 && opcode <= 11;
      const bool immediate = word & (1u << 25);
      o.reads = (moves ? 0 : bit(r16)) | (immediate ? 0 : bit(rm));
      if (!immediate && (word & (1u << 4))) o.reads |= bit(rs);
      if (!compares) o.first = r12;
      break;
    }
    case Form::kLoad:
    case Form::kStore: {
      const bool register_offset = word & (1u << 25);
      o.reads = bit(r16) | (register_offset ? bit(rm) : 0);
      if (form == Form::kStore) o.reads |= bit(r12);
      if (form == Form::kLoad) o.first = r12;
      if (writes_back(word)) o.base = r16;
      break;
    }
    case Form::kLoadMultiple:
    case Form::kStoreMultiple: {
      const uint32_t list = word & 0xFFFF;
      o.reads = bit(r16) | (form == Form::kStoreMultiple ? list : 0);
      if (form == Form::kLoadMultiple) o.loads = list & ~bit(kPc);
      if (word & (1u << 21)) o.base = r16;
      break;
    }
    case Form::kBranch:
      // BL, and BLX (immediate), which always links.
      if ((word >> 28) == 15 || (word & (1u << 24))) o.first = kLr;
      break;
  }
  o.reads &= ~bit(kPc);  // the PC is never waited for
  return o;
}

}  // namespace

bool valid_cache_kib(uint32_t kib) {
  return kib == 0 || (kib >= 4 && kib <= 128 && std::has_single_bit(kib));
}

Cache::Cache(uint32_t kib) : sets_(kib * 1024 / 32 / kWays) {
  lines_.resize(sets_ * kWays);
  victim_.resize(sets_);
}

bool Cache::lookup(uint32_t address, bool write) {
  const uint32_t tag = address >> 5;
  Line* set = &lines_[(tag & (sets_ - 1)) * kWays];
  for (uint32_t way = 0; way < kWays; ++way) {
    if (set[way].valid && set[way].tag == tag) {
      if (write) set[way].dirty = true;
      return true;
    }
  }
  return false;
}

bool Cache::fill(uint32_t address) {
  const uint32_t tag = address >> 5;
  const uint32_t index = tag & (sets_ - 1);
  Line& line = lines_[index * kWays + victim_[index]];
  victim_[index] = static_cast<uint8_t>((victim_[index] + 1) % kWays);
  const bool dirty = line.valid && line.dirty;
  line = Line{tag, true, false};
  return dirty;
}

CycleModel::CycleModel(const CycleConfig& config)
    : config_(config), icache_(config.icache_kib), dcache_(config.dcache_kib) {
  if (!valid_cache_kib(config.icache_kib) || !valid_cache_kib(config.dcache_kib)) {
    throw std::invalid_argument("no ARM926EJ-S has a cache of that size");
  }
  accesses_.reserve(20);
}

// The table's row for the word at `address`, looked up once while the
// word stays there.
uint8_t CycleModel::row_of(uint32_t address, uint32_t word) {
  Decoded& d = decoded_[(address >> 2) % decoded_.size()];
  if (!d.known || d.word != word) d = Decoded{word, host::emu::row_of(word), true};
  return d.row;
}

void CycleModel::data(uint32_t address, uint32_t size, bool write) {
  accesses_.push_back(Access{address, size, write});
}

// A read of `words` words from memory asked for at `at`: when it is done.
uint64_t CycleModel::read_memory(uint64_t at, uint32_t words) {
  // Reads wait for the writes before them: one bus, kept in order.
  const uint64_t start = std::max(at, bus_free_);
  stores_.drop_until(start);
  bursts_.drop_until(start);
  bus_free_ = start + config_.memory_wait + 2 * words;
  return bus_free_;
}

uint64_t CycleModel::fetch(uint32_t address, uint64_t at) {
  if (!icache_.present()) return read_memory(at, 1);
  if (icache_.lookup(address, false)) return at;
  icache_.fill(address);
  return read_memory(at, 8);
}

uint64_t CycleModel::load(uint32_t address, uint64_t at) {
  if (!dcache_.present()) return read_memory(at, 1);
  if (dcache_.lookup(address, false)) return at;
  const bool write_back = dcache_.fill(address);
  const uint64_t done = read_memory(at, 8);
  if (write_back) bus_free_ += config_.memory_wait + 16;
  return done;
}

uint64_t CycleModel::store(uint32_t address, uint32_t size, uint64_t at) {
  if (dcache_.present() && dcache_.lookup(address, true)) return at;
  for (;;) {
    // What has been written by now has left the buffer.
    stores_.drop_until(at);
    bursts_.drop_until(at);
    const bool joins = stores_.count > 0 && address == next_store_;
    if (stores_.full()) {
      at = stores_.oldest();
    } else if (!joins && bursts_.full()) {
      at = bursts_.oldest();
    } else {
      bus_free_ = std::max(at, bus_free_) + (joins ? 2 : config_.memory_wait + 2);
      stores_.push(bus_free_);
      if (joins) {
        bursts_.newest() = bus_free_;
      } else {
        bursts_.push(bus_free_);
      }
      next_store_ = address + size;
      return at;
    }
  }
}

uint64_t CycleModel::access(const Access& a, uint64_t at) {
  return a.write ? store(a.address, a.size, at) : load(a.address, at);
}

uint64_t CycleModel::instruction(const Executed& insn) {
  const uint64_t began = now_;
  const Timing& timing = kTimings[row_of(insn.address, insn.word)];
  const Operands o = operands(timing.form, insn.word);
  const uint64_t fetched = fetch(insn.address, now_);
  uint64_t issue = fetched;
  for (uint32_t reads = o.reads; reads != 0; reads &= reads - 1) {
    issue = std::max(issue, ready_[static_cast<uint32_t>(std::countr_zero(reads))]);
  }
  causes_.fetches += fetched - now_;
  causes_.interlocks += issue - fetched;
  ++causes_.issues;
  if (!insn.passed) {
    accesses_.clear();
    now_ = issue + 1;
    return now_ - began;
  }
  // The k-th access in the k-th cycle, each after what the ones before it
  // waited for.
  uint64_t waited = 0;
  for (std::size_t k = 0; k < accesses_.size(); ++k) {
    const uint64_t at = issue + k + waited;
    const uint64_t wait = access(accesses_[k], at) - at;
    (accesses_[k].write ? causes_.stores : causes_.loads) += wait;
    waited += wait;
  }
  uint64_t cycles = timing.cycles;
  if (timing.per_register) {
    cycles += static_cast<uint64_t>(std::popcount(insn.word & 0xFFFF));
    cycles = std::max<uint64_t>(cycles, 2);
  }
  // The processor went elsewhere than the next word with nothing in the
  // word to say so: an exception was taken, which refills the pipeline.
  if (!timing.flow && insn.next != insn.address + 4) cycles = std::max<uint64_t>(cycles, 3);
  const uint64_t end = issue + cycles + waited;
  const uint64_t done = issue + waited;
  (timing.flow ? causes_.refills : causes_.longer) += cycles - 1;
  uint32_t first_latency = timing.result;
  if (timing.form == Form::kLoad && timing.result == 2 && !accesses_.empty() &&
      (accesses_[0].address & 3) != 0) {
    first_latency = 3;
  }
  if (o.base != kPc) ready_[o.base] = done + 1;
  if (o.first != kPc) ready_[o.first] = std::max(end, done + first_latency);
  if (o.second != kPc) ready_[o.second] = std::max(end, done + timing.second);
  uint32_t k = 0;
  for (uint32_t loads = o.loads; loads != 0; loads &= loads - 1, ++k) {
    ready_[static_cast<uint32_t>(std::countr_zero(loads))] = std::max(end, done + 2 + k);
  }
  accesses_.clear();
  now_ = end;
  return now_ - began;
}

}  // namespace host::emu
