// The emulated handset. See machine.h.
#include "host/emu/machine.h"

#include <cxxabi.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "firmware/tasks.h"
#include "host/emu/arguments.h"
#include "host/emu/cycle_tap.h"
#include "host/emu/services.h"
#include "host/firmware/fault.h"
#include "host/firmware/kernel.h"
#include "host/firmware/memory.h"
#include "host/firmware/sound.h"
#include "host/firmware/trace.h"

namespace host::emu {
namespace {

// The traps after the image: twelve bytes each, a stub as arm/services.S
// makes them (`push {lr}`, `svc #N`, `pop {pc}`); then the address a call
// from the host returns to.
constexpr uint32_t kTrapBytes = 12;
constexpr uint32_t kReturnOffset = 0x800;
constexpr uint32_t kPushLr = 0xE52DE004;
constexpr uint32_t kSvc = 0xEF000000;
constexpr uint32_t kPopPc = 0xE49DF004;
constexpr uint32_t kUndefined = 0xE7F000F0;

// How many instructions a call on the firmware thread still runs after a
// stop was asked for before it is cut short: some 35 times the longest
// call of a sound run (a tick's refill), so that a call that would return
// does, and one that loops ends within a fraction of a second.
constexpr uint64_t kStopGrace = 50'000'000;

// Processor modes, in the CPSR's low bits. The firmware calls into the
// image in SYS mode: privileged, as the firmware's own code (the image may
// change mode, as handset code may), with the user registers, so that a
// supervisor call banks LR and SPSR away from the caller's.
constexpr uint32_t kModeMask = 0x1F;
constexpr uint32_t kModeSvc = 0x13;
constexpr uint32_t kModeSys = 0x1F;
constexpr uint32_t kThumbBit = 0x20;
constexpr uint32_t kIrqMask = 0x80;

// The image's pages, then one of traps.
uint32_t image_bytes(const ElfImage& elf) {
  return round_up(elf.size, kPage) + kPage;
}

// Where the image goes: it and its traps must fit between the null page and
// the end of the address space without touching the firmware's own memory.
uint32_t place(const ImageSettings& settings, const ElfImage& elf) {
  const uint32_t base = settings.base.value_or(kImageBase);
  const uint64_t end = uint64_t{base} + image_bytes(elf);
  struct Area {
    uint64_t begin, end;
    const char* name;
  };
  const Area taken[] = {
      {0, kPage, "the null page"},
      {kHeapBase, uint64_t{kHeapBase} + kHeapSize, "the heap"},
      {kStackBase, uint64_t{kStackBase} + uint64_t{kStackSlot} * kStackSlots, "the stacks"},
      {kFirmwareBase, uint64_t{kFirmwareBase} + kFirmwareSize, "the firmware's memory"},
      {uint64_t{1} << 32, ~uint64_t{0}, "the end of the address space"}};
  for (const Area& area : taken) {
    if (base < area.end && area.begin < end) {
      throw ImageError("the image " + settings.path.string() + " cannot be placed at " + hex(base) +
                       ": its " + std::to_string(end - base) + " bytes would overlap " + area.name +
                       " (" + hex(area.begin) + ")");
    }
  }
  return base;
}

// A function's name as its source spells it.
std::string demangled(const std::string& symbol) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : symbol;
}

}  // namespace

// One host thread's processor state over the shared memory.
struct Machine::Engine {
  Machine* machine = nullptr;
  uc_engine* uc = nullptr;
  std::string context;  // "firmware" or "later": who calls through it
  uint32_t stack = 0;   // its index
  uint32_t stack_top = 0;
  uint32_t pc = 0;     // the instruction running, when `exact`
  bool exact = false;  // whether the hooks follow each instruction
  bool covered = false;
  std::optional<BadAccess> misaligned;
  uint64_t instructions = 0;
  uint64_t slice_start = 0;
  bool running = false;
  bool preempted = false;
  // The call now under way: whether it is the run-later worker's, the
  // count at its start or its last supervisor call (for the budget), and
  // the stops asked for before it began.
  bool later = false;
  uint64_t quiet_since = 0;
  uint64_t stops_seen = 0;
  std::optional<uint64_t> cut_at;  // the count at which a stop cuts it short
  enum class Halt { kNone, kStop, kBudget } halt = Halt::kNone;
  std::exception_ptr fault;
  std::optional<BadAccess> bad;
  std::unique_ptr<CycleTap> cycles;  // with the cycle model

  ~Engine() {
    if (uc) uc_close(uc);
  }
};

void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  auto& e = *static_cast<Machine::Engine*>(user);
  // ARM code only: four bytes an instruction.
  e.instructions += size / 4;
  Machine& m = *e.machine;
  if (!e.later && m.stops_.load(std::memory_order_relaxed) != e.stops_seen) {
    if (!e.cut_at) e.cut_at = e.instructions + kStopGrace;
    if (e.instructions >= *e.cut_at) {
      e.halt = Machine::Engine::Halt::kStop;
      uc_emu_stop(uc);
      return;
    }
  }
  if (e.instructions - e.quiet_since >= m.budget_) {
    e.halt = Machine::Engine::Halt::kBudget;
    uc_emu_stop(uc);
    return;
  }
  if (e.covered) e.machine->cover(static_cast<uint32_t>(address), size);
  if (e.instructions - e.slice_start >= kSlice) {
    e.slice_start = e.instructions;
    if (e.machine->processor_.contended()) {
      e.preempted = true;
      uc_emu_stop(uc);
    }
  }
}

// The address of the instruction running, for the faults of its accesses
// (the emulator tells an access's block, not its instruction).
void on_code(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<Machine::Engine*>(user)->pc = static_cast<uint32_t>(address);
}

// The ARM926EJ-S with alignment checking on: a halfword access at an odd
// address, or a word access (LDR, STR, LDM, STM, SWP; LDRD and STRD, which
// the emulator splits into words) off a word boundary, is an alignment
// fault, and ends the run.
void on_access(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  auto& e = *static_cast<Machine::Engine*>(user);
  const uint64_t need = static_cast<uint64_t>(std::min(size, 4));
  if ((address & (need - 1)) == 0 || e.misaligned) return;
  e.misaligned = BadAccess{type, address, size, e.pc, true};
  uc_emu_stop(uc);
}

// A supervisor call, taken as the ARM926EJ-S takes it: SVC mode with IRQs
// masked, LR_svc the address after the call, SPSR_svc the caller's CPSR;
// the host firmware answers it, and the exception return (movs pc, lr)
// restores the caller's mode and goes on at LR_svc. A caller in SVC mode
// so loses its LR, as on silicon.
void on_interrupt(uc_engine* uc, uint32_t number, void* user) {
  auto& e = *static_cast<Machine::Engine*>(user);
  uint32_t pc = 0;
  uint32_t cpsr = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
  try {
    // The run ends at an access that faulted before this call.
    if (e.misaligned || e.bad) {
      uc_emu_stop(uc);
      return;
    }
    if (number != 2) {
      e.machine->names_.stop_at(pc, "processor exception " + std::to_string(number));
    }
    // The processor has moved past the supervisor call: four bytes in ARM
    // state, two in Thumb state.
    const bool thumb = (cpsr & kThumbBit) != 0;
    const uint32_t at = pc - (thumb ? 2 : 4);
    uint32_t sp = 0;
    uc_reg_read(uc, UC_ARM_REG_SP, &sp);
    const uint32_t taken = (cpsr & ~(kModeMask | kThumbBit)) | kModeSvc | kIrqMask;
    uc_reg_write(uc, UC_ARM_REG_CPSR, &taken);
    uc_reg_write(uc, UC_ARM_REG_LR, &pc);
    uc_reg_write(uc, UC_ARM_REG_SPSR, &cpsr);
    try {
      e.machine->service(e, at, thumb, sp);
    } catch (const fw::Fault& fault) {
      // A service's own fault says what was wrong; the image's call site
      // says who asked.
      const std::string what = fault.what();
      if (what.starts_with("image: ")) throw;
      e.machine->names_.stop_at(at, what);
    }
    uint32_t spsr = 0;
    uint32_t lr = 0;
    uc_reg_read(uc, UC_ARM_REG_SPSR, &spsr);
    uc_reg_read(uc, UC_ARM_REG_LR, &lr);
    uc_reg_write(uc, UC_ARM_REG_CPSR, &spsr);
    if (lr != pc) uc_reg_write(uc, UC_ARM_REG_PC, &lr);
  } catch (...) {
    e.fault = std::current_exception();
    uc_emu_stop(uc);
  }
}

// Without the hook on each instruction, the emulator tells the block the
// access came from, not its instruction.
bool on_bad_access(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t,
                   void* user) {
  auto& e = *static_cast<Machine::Engine*>(user);
  uint32_t pc = e.pc;
  if (!e.exact) uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  if (!e.bad) e.bad = BadAccess{type, address, size, pc, e.exact};
  return false;
}

Machine::Machine(const ImageSettings& settings, const std::optional<CycleConfig>& cycles,
                 uint64_t budget)
    : elf_(read_elf(settings.path)),
      image_base_(place(settings, elf_)),
      memory_(image_base_, image_bytes(elf_)),
      names_(elf_, image_base_),
      budget_(budget) {
  const std::filesystem::path& path = settings.path;
  if (cycles) {
    cycle_model_.emplace(*cycles);
    tally_.count_cycles(*cycles, elf_.kit_code.has_value());
    if (settings.profile) profile_.emplace(memory_.image().size() / 4);
  }
  // The image is the whole player, its decoder kit included: whatever it
  // leaves undefined, nothing on the handset binds.
  if (!elf_.undefined.empty()) {
    throw ImageError("the image " + path.string() + " needs " + elf_.undefined.front() +
                     ", which the handset does not provide");
  }
  if (elf_.image_begin) image_begin_offset_ = *elf_.image_begin - elf_.link_base;
  trap_base_ = image_base_ + round_up(elf_.size, kPage);
  return_address_ = trap_base_ + kReturnOffset;

  const auto trap_address = [&](Trap trap) {
    return trap_base_ + static_cast<uint32_t>(trap) * kTrapBytes;
  };
  try {
    place_elf(
        elf_, std::span(memory_.image().host(), elf_.size), image_base_,
        [&](const std::string& symbol) -> uint32_t {
          throw ImageError("nothing provides " + symbol);
        },
        settings.bss_fill.value_or(0));
  } catch (const ImageError& error) {
    throw ImageError("the image " + path.string() + " cannot be placed: " + error.what());
  }
  for (uint32_t trap = 0; trap < static_cast<uint32_t>(Trap::kCount); ++trap) {
    const uint32_t code[3] = {kPushLr, kSvc | (kTrapBase + trap), kPopPc};
    std::memcpy(memory_.host(trap_address(static_cast<Trap>(trap))), code, sizeof code);
  }
  std::memcpy(memory_.host(return_address_), &kUndefined, sizeof kUndefined);
  // The word at its fixed address points to the wave player's state record.
  std::memcpy(memory_.host(kWaveStateWord), &kWaveState, sizeof kWaveState);
  if (settings.coverage) covered_.assign(elf_.size / 4, 0);
  check_alignment_ = settings.check_alignment;
}

Machine::~Machine() {
  fw::set_wave_memory(nullptr, nullptr);
  fw::set_heap_arena(nullptr, 0);
  fw::set_guest(nullptr);
}

void Machine::start() {
  fw::set_guest(&memory_);
  fw::set_heap_arena(memory_.heap().host(), memory_.heap().size());
  fw::set_wave_memory(memory_.host(kRing), memory_.host(kWaveState));
}

// ---- the firmware's calls

int32_t Machine::main(fw::ProgramMain, const char* exename, const char* path) {
  return static_cast<int32_t>(
      call("main", image_base_ + (elf_.entry - elf_.link_base), [&](Frame& f) {
        const uint32_t name = f.push_text(exename);
        const uint32_t track = path ? f.push_text(path) : 0;
        return std::vector<uint32_t>{name, track};
      }));
}

void Machine::task_create(const TaskDescriptor* descriptor, TaskRecord* task) {
  task_call(descriptor, kDescriptorOnCreateAt, task, nullptr);
}

int32_t Machine::task_message(const TaskDescriptor* descriptor, TaskRecord* task,
                              const TaskMessage& message) {
  return task_call(descriptor, kDescriptorOnMessageAt, task, &message);
}

void Machine::task_close(const TaskDescriptor* descriptor, TaskRecord* task) {
  task_call(descriptor, kDescriptorOnCloseAt, task, nullptr);
}

// The header inside the descriptor, which create_task found inside guest
// memory; none when its characters do not lie there too, so that the
// window's title never reads past guest memory for a name.
const WideString* Machine::task_name(const TaskDescriptor* descriptor) {
  const uint32_t address = memory_.address(descriptor) + kDescriptorNameAt;
  if (!memory_.inside(address, kWideStringBytes)) {
    fw::fault("image: the task descriptor at " + hex(memory_.address(descriptor)) +
              " runs past guest memory (its name at +" + std::to_string(kDescriptorNameAt) + ")");
  }
  const auto* header = memory_.host(address);
  uint32_t words[kWideStringBytes / 4];
  std::memcpy(words, header, sizeof words);
  const uint32_t body = words[0];
  if (body != 0) {
    uint16_t length = 0;
    if (!memory_.inside(body, sizeof length)) return nullptr;
    std::memcpy(&length, memory_.host(body), sizeof length);
    const uint32_t characters = std::min<uint32_t>(length, words[4]);
    if (!memory_.inside(body, (characters + 1) * uint32_t{sizeof length})) return nullptr;
  }
  return reinterpret_cast<const WideString*>(header);
}

std::size_t Machine::screen_record_size() {
  return kScreenRecordBytes;
}

bool Machine::screen_has_methods(const ScreenRecord* screen) {
  return record_word(screen, kScreenMethodsAt, "the screen record") != 0;
}

bool Machine::screen_has(const ScreenRecord* screen, fw::ScreenMethod method) {
  return method_slot(screen, method) != 0;
}

void Machine::screen_call(ScreenRecord* screen, fw::ScreenMethod method) {
  const uint32_t record = memory_.address(screen);
  call(method == fw::ScreenMethod::kPaint ? "screen.paint" : "screen", method_slot(screen, method),
       [&](Frame&) { return std::vector<uint32_t>{record}; });
}

int32_t Machine::screen_key(ScreenRecord* screen, const KeyEvent& event) {
  const uint32_t record = memory_.address(screen);
  return static_cast<int32_t>(
      call("screen.key", method_slot(screen, fw::ScreenMethod::kKey), [&](Frame& f) {
        const uint32_t key_event = f.push(&event, sizeof event);
        uint32_t message[kKeyMessageBytes / 4] = {};
        message[kKeyMessageEventAt / 4] = key_event;
        return std::vector<uint32_t>{record, f.push(message, sizeof message)};
      }));
}

void Machine::timer(TimerRoutine routine, Timer* timer) {
  const uint32_t object = memory_.address(timer);
  call("timer", memory_.address(reinterpret_cast<const void*>(routine)),
       [&](Frame&) { return std::vector<uint32_t>{object}; });
}

void Machine::later(LaterRoutine routine, int32_t argument) {
  call("later", memory_.address(reinterpret_cast<const void*>(routine)),
       [&](Frame&) { return std::vector<uint32_t>{static_cast<uint32_t>(argument)}; });
}

void Machine::wait_outside(const std::function<void()>& wait) {
  Pause pause(processor_);
  wait();
}

const void* Machine::image() {
  return memory_.host(image_base_ + image_begin_offset_);
}

int32_t Machine::task_call(const TaskDescriptor* descriptor, uint32_t slot, TaskRecord* task,
                           const TaskMessage* message) {
  const uint32_t handler = record_word(descriptor, slot, "the task descriptor");
  if (handler == 0) return 0;
  // The task record and the message go to the guest's stack; the handler's
  // changes to the record come back.
  uint32_t record = 0;
  const uint32_t result = call("task", handler, [&](Frame& f) {
    record = f.push(task, sizeof *task);
    std::vector<uint32_t> args{record};
    if (message) args.push_back(f.push(message, sizeof *message));
    return args;
  });
  std::memcpy(task, memory_.host(record), sizeof *task);
  return static_cast<int32_t>(result);
}

uint32_t Machine::method_slot(const ScreenRecord* screen, fw::ScreenMethod method) const {
  const uint32_t table = record_word(screen, kScreenMethodsAt, "the screen record");
  if (table == 0) return 0;
  if (!memory_.inside(table, kScreenMethodsBytes)) {
    fw::fault("image: the screen's method table at " + hex(table) +
              " does not lie inside guest memory");
  }
  uint32_t at = 0;
  switch (method) {
    case fw::ScreenMethod::kPaint:
      at = kMethodPaintAt;
      break;
    case fw::ScreenMethod::kCreate:
      at = kMethodCreateAt;
      break;
    case fw::ScreenMethod::kClose:
      at = kMethodCloseAt;
      break;
    case fw::ScreenMethod::kFocus:
      at = kMethodFocusAt;
      break;
    case fw::ScreenMethod::kKey:
      at = kMethodKeyAt;
      break;
  }
  if (!memory_.inside(table + at, 4)) {
    fw::fault("image: the screen's method table at " + hex(table) +
              " runs past guest memory (its word at +" + std::to_string(at) + ")");
  }
  uint32_t entry = 0;
  std::memcpy(&entry, memory_.host(table + at), sizeof entry);
  return entry;
}

// The word at `offset` of a record the image handed the firmware, which
// must lie inside guest memory as a whole.
uint32_t Machine::record_word(const void* record, uint32_t offset, const char* what) const {
  const uint32_t at = memory_.address(record) + offset;
  if (!memory_.inside(at, 4)) {
    fw::fault("image: " + std::string(what) + " at " + hex(memory_.address(record)) +
              " runs past guest memory (its word at +" + std::to_string(offset) + ")");
  }
  uint32_t word = 0;
  std::memcpy(&word, memory_.host(at), sizeof word);
  return word;
}

// ---- running the image

Machine::Engine& Machine::engine(const char* context) {
  std::lock_guard lock(engines_mutex_);
  auto& slot = engines_[std::this_thread::get_id()];
  if (slot) return *slot;
  const auto index = static_cast<uint32_t>(engines_.size() - 1);
  if (index >= kStackSlots) fw::fault("too many host threads have called into the image");
  auto e = std::make_unique<Engine>();
  e->machine = this;
  e->context = context;
  e->stack = index;
  e->stack_top = memory_.stack(index).guest() + kStackSize;
  e->covered = !covered_.empty();
  if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &e->uc) != UC_ERR_OK) {
    fw::fault("cannot start the emulated processor");
  }
  if (const uc_err error = uc_ctl_set_cpu_model(e->uc, UC_CPU_ARM_926); error != UC_ERR_OK) {
    fw::fault(std::string("the emulated processor cannot be an ARM926EJ-S: ") + uc_strerror(error));
  }
  for (const Mapping* m : memory_.mappings()) {
    if (uc_mem_map_ptr(e->uc, m->guest(), m->size(), UC_PROT_ALL, m->host()) != UC_ERR_OK) {
      fw::fault("cannot map guest memory at " + hex(m->guest()));
    }
  }
  uc_hook hook;
  uc_hook_add(e->uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), e.get(), 1, 0);
  uc_hook_add(e->uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), e.get(), 1, 0);
  uc_hook_add(e->uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_bad_access), e.get(), 1,
              0);
  if (cycle_model_) {
    const Mapping& image = memory_.image();
    std::optional<CycleTap::Kit> kit;
    if (const auto& code = elf_.kit_code) {
      kit = CycleTap::Kit{image_base_ + (code->begin - elf_.link_base),
                          image_base_ + (code->end - elf_.link_base)};
    }
    e->cycles = std::make_unique<CycleTap>(
        e->uc, *cycle_model_, CycleTap::Code{image.guest(), image.host(), image.size()}, kit,
        profile_ ? &*profile_ : nullptr);
  }
  if (check_alignment_) {
    // A hook on every instruction and every access: it about doubles the
    // emulator's time, so it is an option.
    e->exact = true;
    uc_hook_add(e->uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), e.get(), 1, 0);
    uc_hook_add(e->uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                reinterpret_cast<void*>(on_access), e.get(), 1, 0);
  }
  // The firmware's stack for the supervisor calls, in SVC mode where the
  // processor starts; then the mode the firmware calls the image in.
  uint32_t cpsr = 0;
  uc_reg_read(e->uc, UC_ARM_REG_CPSR, &cpsr);
  const uint32_t svc = (cpsr & ~kModeMask) | kModeSvc;
  const uint32_t svc_sp = kSvcStacks + (index + 1) * kSvcStackSize;
  const uint32_t sys = (cpsr & ~kModeMask) | kModeSys;
  uc_reg_write(e->uc, UC_ARM_REG_CPSR, &svc);
  uc_reg_write(e->uc, UC_ARM_REG_SP, &svc_sp);
  uc_reg_write(e->uc, UC_ARM_REG_CPSR, &sys);
  slot = std::move(e);
  return *slot;
}

uint32_t Machine::call(const char* kind, uint32_t function, const Setup& setup) {
  Engine& e = engine(std::string_view(kind) == "later" ? "later" : "firmware");
  if (e.running) fw::fault("the firmware called into the image from inside a call of the image");
  Turn turn(processor_);
  Frame frame(memory_, e.stack_top);
  const std::vector<uint32_t> args = setup(frame);
  return run(e, kind, function, args, frame.sp());
}

// Runs `function` until it returns to the host, with the processor held
// (and handed over when another call waits at the end of a slice).
uint32_t Machine::run(Engine& e, const char* kind, uint32_t function,
                      const std::vector<uint32_t>& args, uint32_t sp) {
  // Each call starts in SYS mode and ARM state, whatever the last one left.
  uint32_t mode = 0;
  uc_reg_read(e.uc, UC_ARM_REG_CPSR, &mode);
  mode = (mode & ~(kModeMask | kThumbBit)) | kModeSys;
  uc_reg_write(e.uc, UC_ARM_REG_CPSR, &mode);
  load_call(e.uc, args, sp, return_address_);
  const uint64_t before = e.instructions;
  const auto cycles_now = [&] {
    return e.cycles ? CallCycles{e.cycles->cycles(), e.cycles->kit_instructions(),
                                 e.cycles->kit_cycles()}
                    : CallCycles{};
  };
  const CallCycles cycles_before = cycles_now();
  e.later = std::string_view(kind) == "later";
  e.quiet_since = before;
  e.stops_seen = stops_.load();
  e.cut_at.reset();
  e.running = true;
  struct Done {
    Engine& e;
    ~Done() { e.running = false; }
  } done{e};
  uint32_t pc = function;
  for (;;) {
    e.preempted = false;
    e.halt = Engine::Halt::kNone;
    e.bad.reset();
    e.misaligned.reset();
    e.slice_start = e.instructions;
    uint32_t cpsr = 0;
    uc_reg_read(e.uc, UC_ARM_REG_CPSR, &cpsr);
    const bool thumb = (cpsr & kThumbBit) != 0;
    const uint64_t begin = thumb ? (pc | 1) : pc;
    const uc_err error = uc_emu_start(e.uc, begin, return_address_, 0, 0);
    if (e.fault) std::rethrow_exception(std::exchange(e.fault, nullptr));
    uc_reg_read(e.uc, UC_ARM_REG_PC, &pc);
    if (e.cycles) e.cycles->settle(pc);
    if (e.misaligned) {
      const BadAccess& b = *e.misaligned;
      names_.stop_at(b.pc, "alignment fault: a " + std::to_string(b.size) + "-byte " +
                               (b.type == UC_MEM_WRITE ? "write to " : "read from ") +
                               hex(b.address));
    }
    if (error != UC_ERR_OK) {
      if (e.bad) names_.bad_access(*e.bad, stack_overflow(e.bad->address));
      if (error == UC_ERR_INSN_INVALID || error == UC_ERR_EXCEPTION) {
        uc_reg_read(e.uc, UC_ARM_REG_CPSR, &cpsr);
        const uint32_t size = (cpsr & kThumbBit) ? 2 : 4;
        uint32_t insn = 0;
        if (memory_.inside(pc, size)) std::memcpy(&insn, memory_.host(pc), size);
        names_.stop_at(pc, "undefined instruction " + hex(insn));
      }
      names_.stop_at(pc, uc_strerror(error));
    }
    if (pc == return_address_) break;
    if (e.halt == Engine::Halt::kStop) {
      // The stop the kernel would throw at its next step, thrown from here
      // since this call would never get there.
      fw::note_cut_short();
      fw::rethrow_stop();
      std::lock_guard lock(stop_mutex_);
      if (stop_) throw *stop_;
    }
    if (e.halt == Engine::Halt::kBudget) {
      names_.stop_at(pc, "the call of the image (" + std::string(kind) + ") ran " +
                             std::to_string(budget_) +
                             " instructions without returning or calling the firmware");
    }
    if (!e.preempted) names_.stop_at(pc, "the processor stopped for no reason");
    // Another call waits: it runs now, and this one goes on after it.
    processor_.release();
    processor_.acquire();
  }
  uint32_t result = 0;
  uc_reg_read(e.uc, UC_ARM_REG_R0, &result);
  tally_.add_call(kind, e.instructions - before);
  if (e.cycles) {
    const CallCycles after = cycles_now();
    tally_.add_cycles(kind,
                      {after.cycles - cycles_before.cycles,
                       after.kit_instructions - cycles_before.kit_instructions,
                       after.kit_cycles - cycles_before.kit_cycles},
                      cycle_model_->causes());
  }
  return result;
}

// ---- the image's supervisor calls

void Machine::interrupt(const fw::Stop& stop) {
  {
    std::lock_guard lock(stop_mutex_);
    stop_ = stop;
  }
  stops_.fetch_add(1);
}

void Machine::service(Engine& e, uint32_t pc, bool thumb, uint32_t sp) {
  // The number is the instruction's low 24 bits (ARM) or 8 bits (Thumb).
  uint32_t number = 0;
  if (thumb) {
    uint16_t insn = 0;
    if (memory_.inside(pc, sizeof insn)) std::memcpy(&insn, memory_.host(pc), sizeof insn);
    number = insn & 0xFFu;
  } else {
    uint32_t insn = 0;
    if (memory_.inside(pc, sizeof insn)) std::memcpy(&insn, memory_.host(pc), sizeof insn);
    number = insn & 0x00FFFFFFu;
  }
  e.quiet_since = e.instructions;
  RegisterCall call(memory_, names_, e.uc, pc, label(number), sp);
  if (!serve(number, call,
             trap_base_ + static_cast<uint32_t>(Trap::kReleaseRoutine) * kTrapBytes)) {
    char text[32];
    std::snprintf(text, sizeof text, "unknown service number 0x%X", number);
    names_.stop_at(pc, text);
  }
}

std::string Machine::label(uint32_t number) {
  if (number == kTrapBase + static_cast<uint32_t>(Trap::kReleaseRoutine)) {
    return "the release routine";
  }
  return fw::service_label(static_cast<fw::Service>(number));
}

void Machine::cover(uint32_t address, uint32_t size) {
  const uint32_t offset = address - image_base_;
  if (offset >= elf_.size) return;  // the traps
  const uint32_t end = std::min<uint32_t>(offset + size, elf_.size) / 4;
  std::fill(covered_.begin() + offset / 4, covered_.begin() + end, 1);
}

std::string Machine::coverage_text() const {
  std::string lines;
  uint64_t run = 0;
  uint64_t present = 0;
  for (const ElfImage::Function& f : elf_.functions) {
    const uint32_t first = (f.address - elf_.link_base) / 4;
    const uint32_t words = f.size / 4;
    if (first >= covered_.size() || covered_.size() - first < words) continue;
    const auto begin = covered_.begin() + first;
    const auto ran = static_cast<uint32_t>(std::count(begin, begin + words, 1));
    lines += f.name + " " + std::to_string(ran) + " " + std::to_string(words) + "\n";
    run += ran;
    present += words;
  }
  return "# function, instructions run, instructions present; all: " + std::to_string(run) + " " +
         std::to_string(present) + "\n" + lines;
}

std::string Machine::profile_text() const {
  struct Line {
    std::string function;
    uint64_t instructions = 0;
    uint64_t cycles = 0;
    void add(const Line& line) {
      instructions += line.instructions;
      cycles += line.cycles;
    }
  };
  if (!profile_) return {};
  const auto words_of = [&](uint32_t first, uint32_t words) {
    Line line;
    for (uint32_t w = first; w < first + words; ++w) {
      line.instructions += profile_->instructions[w];
      line.cycles += profile_->cycles[w];
    }
    return line;
  };
  // Every word of the code, in functions or not (the traps after the image).
  const Line all = words_of(0, static_cast<uint32_t>(profile_->cycles.size()));
  std::vector<Line> lines;
  Line in_functions, kit;
  for (const ElfImage::Function& f : elf_.functions) {
    const uint32_t first = (f.address - elf_.link_base) / 4;
    const uint32_t words = f.size / 4;
    if (first >= profile_->cycles.size() || profile_->cycles.size() - first < words) continue;
    Line line = words_of(first, words);
    if (line.instructions == 0) continue;
    line.function = demangled(f.name);
    in_functions.add(line);
    const auto& code = elf_.kit_code;
    if (code && f.address - code->begin < code->end - code->begin) kit.add(line);
    lines.push_back(std::move(line));
  }
  if (all.instructions > in_functions.instructions) {
    lines.push_back({"(outside the functions)", all.instructions - in_functions.instructions,
                     all.cycles - in_functions.cycles});
  }
  std::ranges::stable_sort(lines, std::ranges::greater{}, &Line::cycles);
  std::string text = "# cycles, instructions, function, the most cycles first; all: " +
                     std::to_string(all.cycles) + " " + std::to_string(all.instructions);
  if (elf_.kit_code) {
    text +=
        "; the decoder kit: " + std::to_string(kit.cycles) + " " + std::to_string(kit.instructions);
  }
  text += "\n";
  for (const Line& line : lines) {
    text += std::to_string(line.cycles) + " " + std::to_string(line.instructions) + " " +
            line.function + "\n";
  }
  return text;
}

Counts Machine::counts() const {
  Counts counts = tally_.counts();
  std::lock_guard lock(engines_mutex_);
  for (const auto& [thread, e] : engines_) {
    if (e->cycles) counts.kit_stack = std::max(counts.kit_stack, e->cycles->kit_stack());
    // The lowest word that no longer holds the paint.
    const auto* words = reinterpret_cast<const uint32_t*>(memory_.stack(e->stack).host());
    uint32_t unused = 0;
    while (unused < kStackSize / 4 && words[unused] == kStackPaint) ++unused;
    counts.stacks[e->context] = {kStackSize, kStackSize - unused * 4};
  }
  return counts;
}

// What an access to `address` says when it falls in a stack's guard page.
std::string Machine::stack_overflow(uint64_t address) const {
  const auto slot = memory_.guarding(address);
  if (!slot) return {};
  std::string context = "a";
  {
    std::lock_guard lock(engines_mutex_);
    for (const auto& [thread, e] : engines_) {
      if (e->stack == *slot) context = "the " + e->context + " context's";
    }
  }
  return "stack overflow: " + context + " " + std::to_string(kStackSize) +
         "-byte stack is used up (an access to " + hex(address) + ")";
}

}  // namespace host::emu
