// The emulated handset. See machine.h.
#include "host/emu/machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string_view>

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

// The traps after the image: eight bytes each, `svc #N` and `bx lr`; then
// the address a call from the host returns to.
constexpr uint32_t kTrapBytes = 8;
constexpr uint32_t kReturnOffset = 0x800;
constexpr uint32_t kSvc = 0xEF000000;
constexpr uint32_t kBxLr = 0xE12FFF1E;
constexpr uint32_t kUndefined = 0xE7F000F0;
constexpr uint32_t kThumbBit = 0x20;  // of the CPSR

// How many instructions a call on the firmware thread still runs after a
// stop was asked for before it is cut short: some 35 times the longest
// call of a sound run (a tick's refill), so that a call that would return
// does, and one that loops ends within a fraction of a second.
constexpr uint64_t kStopGrace = 50'000'000;

// The image's pages, then one of traps.
uint32_t image_bytes(const ElfImage& elf) {
  return round_up(elf.size, kPage) + kPage;
}

}  // namespace

// One host thread's processor state over the shared memory.
struct Machine::Engine {
  Machine* machine = nullptr;
  uc_engine* uc = nullptr;
  uint32_t stack_top = 0;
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

void on_block(uc_engine* uc, uint64_t, uint32_t size, void* user) {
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
  if (e.instructions - e.slice_start >= kSlice) {
    e.slice_start = e.instructions;
    if (e.machine->processor_.contended()) {
      e.preempted = true;
      uc_emu_stop(uc);
    }
  }
}

void on_interrupt(uc_engine* uc, uint32_t number, void* user) {
  auto& e = *static_cast<Machine::Engine*>(user);
  uint32_t pc = 0;
  uint32_t cpsr = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
  try {
    if (number != 2) {
      e.machine->names_.stop_at(pc, "processor exception " + std::to_string(number));
    }
    // The processor has moved past the supervisor call: four bytes in ARM
    // state, two in Thumb state.
    const bool thumb = (cpsr & kThumbBit) != 0;
    const uint32_t at = pc - (thumb ? 2 : 4);
    try {
      e.machine->service(e, at, thumb);
    } catch (const fw::Fault& fault) {
      // A service's own fault says what was wrong; the image's call site
      // says who asked.
      const std::string what = fault.what();
      if (what.starts_with("image: ")) throw;
      e.machine->names_.stop_at(at, what);
    }
  } catch (...) {
    e.fault = std::current_exception();
    uc_emu_stop(uc);
  }
}

namespace {

bool on_bad_access(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t,
                   void* user) {
  auto& bad = *static_cast<std::optional<BadAccess>*>(user);
  uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  bad = BadAccess{type, address, size, pc};
  return false;
}

}  // namespace

Machine::Machine(const std::filesystem::path& path, const std::optional<CycleConfig>& cycles,
                 uint64_t budget)
    : elf_(read_elf(path)), memory_(image_bytes(elf_)), names_(elf_, kImageBase), budget_(budget) {
  if (cycles) {
    cycle_model_.emplace(*cycles);
    tally_.count_cycles(*cycles);
  }
  // The image is the whole player, its decoder kit included: whatever it
  // leaves undefined, nothing on the handset binds.
  if (!elf_.undefined.empty()) {
    throw ImageError("the image " + path.string() + " needs " + elf_.undefined.front() +
                     ", which the handset does not provide");
  }
  if (elf_.image_begin) {
    if (*elf_.image_begin < elf_.link_base || *elf_.image_begin >= elf_.link_base + elf_.size) {
      throw ImageError("the image " + path.string() + " has ELF_BEGIN outside itself");
    }
    image_begin_offset_ = *elf_.image_begin - elf_.link_base;
  }
  trap_base_ = kImageBase + round_up(elf_.size, kPage);
  return_address_ = trap_base_ + kReturnOffset;

  const auto trap_address = [&](Trap trap) {
    return trap_base_ + static_cast<uint32_t>(trap) * kTrapBytes;
  };
  try {
    place_elf(elf_, std::span(memory_.image().host(), elf_.size), kImageBase,
              [&](const std::string& symbol) -> uint32_t {
                throw ImageError("nothing provides " + symbol);
              });
  } catch (const ImageError& error) {
    throw ImageError("the image " + path.string() + " cannot be placed: " + error.what());
  }
  for (uint32_t trap = 0; trap < static_cast<uint32_t>(Trap::kCount); ++trap) {
    const uint32_t code[2] = {kSvc | (kTrapBase + trap), kBxLr};
    std::memcpy(memory_.host(trap_address(static_cast<Trap>(trap))), code, sizeof code);
  }
  std::memcpy(memory_.host(return_address_), &kUndefined, sizeof kUndefined);
  // The word at its fixed address points to the wave player's state record.
  std::memcpy(memory_.host(kWaveStateWord), &kWaveState, sizeof kWaveState);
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
  if (elf_.init_array) {
    // Constructors of the image's globals, as a loader runs them.
    const auto [at, bytes] = *elf_.init_array;
    for (uint32_t offset = 0; offset + 4 <= bytes; offset += 4) {
      uint32_t function = 0;
      std::memcpy(&function, memory_.host(kImageBase + (at - elf_.link_base) + offset), 4);
      call("main", function, [](Frame&) { return std::vector<uint32_t>{}; });
    }
  }
}

// ---- the firmware's calls

int32_t Machine::main(fw::ProgramMain, const char* exename, const char* path) {
  return static_cast<int32_t>(
      call("main", kImageBase + (elf_.entry - elf_.link_base), [&](Frame& f) {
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
  const auto* header = reinterpret_cast<const uint8_t*>(descriptor) + kDescriptorNameAt;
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
  return fw::read_pointer(reinterpret_cast<const uint8_t*>(screen) + kScreenMethodsAt) != nullptr;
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
  return memory_.host(kImageBase + image_begin_offset_);
}

int32_t Machine::task_call(const TaskDescriptor* descriptor, uint32_t slot, TaskRecord* task,
                           const TaskMessage* message) {
  const uint32_t handler =
      memory_.address(fw::read_pointer(reinterpret_cast<const uint8_t*>(descriptor) + slot));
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
  const void* table = fw::read_pointer(reinterpret_cast<const uint8_t*>(screen) + kScreenMethodsAt);
  if (!table) return 0;
  if (const uint32_t at = memory_.address(table); !memory_.inside(at, kScreenMethodsBytes)) {
    fw::fault("image: the screen's method table at " + hex(at) +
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
  return memory_.address(fw::read_pointer(static_cast<const uint8_t*>(table) + at));
}

// ---- running the image

Machine::Engine& Machine::engine() {
  std::lock_guard lock(engines_mutex_);
  auto& slot = engines_[std::this_thread::get_id()];
  if (slot) return *slot;
  const auto index = static_cast<uint32_t>(engines_.size() - 1);
  if (index >= kStackSlots) fw::fault("too many host threads have called into the image");
  auto e = std::make_unique<Engine>();
  e->machine = this;
  e->stack_top = kStackBase + (index + 1) * kStackSize;
  if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &e->uc) != UC_ERR_OK) {
    fw::fault("cannot start the emulated processor");
  }
  uc_ctl_set_cpu_model(e->uc, UC_CPU_ARM_926);
  for (const Mapping* m : memory_.mappings()) {
    if (uc_mem_map_ptr(e->uc, m->guest(), m->size(), UC_PROT_ALL, m->host()) != UC_ERR_OK) {
      fw::fault("cannot map guest memory at " + hex(m->guest()));
    }
  }
  uc_hook hook;
  uc_hook_add(e->uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), e.get(), 1, 0);
  uc_hook_add(e->uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), e.get(), 1, 0);
  uc_hook_add(e->uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_bad_access), &e->bad, 1,
              0);
  if (cycle_model_) {
    const Mapping& image = memory_.image();
    e->cycles = std::make_unique<CycleTap>(
        e->uc, *cycle_model_, CycleTap::Code{image.guest(), image.host(), image.size()});
  }
  slot = std::move(e);
  return *slot;
}

uint32_t Machine::call(const char* kind, uint32_t function, const Setup& setup) {
  Engine& e = engine();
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
  load_call(e.uc, args, sp, return_address_);
  const uint64_t before = e.instructions;
  const uint64_t cycles_before = e.cycles ? e.cycles->cycles() : 0;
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
    e.slice_start = e.instructions;
    uint32_t cpsr = 0;
    uc_reg_read(e.uc, UC_ARM_REG_CPSR, &cpsr);
    const bool thumb = (cpsr & kThumbBit) != 0;
    const uint64_t begin = thumb ? (pc | 1) : pc;
    const uc_err error = uc_emu_start(e.uc, begin, return_address_, 0, 0);
    if (e.fault) std::rethrow_exception(std::exchange(e.fault, nullptr));
    uc_reg_read(e.uc, UC_ARM_REG_PC, &pc);
    if (e.cycles) e.cycles->settle(pc);
    if (error != UC_ERR_OK) {
      if (e.bad) names_.bad_access(*e.bad);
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
    tally_.add_cycles(kind, e.cycles->cycles() - cycles_before, cycle_model_->causes());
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

void Machine::service(Engine& e, uint32_t pc, bool thumb) {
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
  RegisterCall call(memory_, names_, e.uc, pc, label(number));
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

}  // namespace host::emu
