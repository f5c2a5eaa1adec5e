// The emulated handset. See machine.h for the memory and the threads.
#include "host/emu/machine.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "firmware/tasks.h"
#include "host/emu/elf.h"
#include "host/emu/services.h"
#include "host/firmware/fault.h"
#include "host/firmware/guest.h"
#include "host/firmware/memory.h"
#include "host/firmware/program.h"
#include "host/firmware/sound.h"

namespace host::emu {
namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kImageBase = 0x00100000;
constexpr uint32_t kHeapBase = 0x01000000;
constexpr uint32_t kHeapSize = 16u << 20;
constexpr uint32_t kStackBase = 0x08000000;
constexpr uint32_t kStackSize = 256u << 10;
constexpr uint32_t kStackSlots = 8;
constexpr uint32_t kFirmwareBase = 0xA0F00000;
constexpr uint32_t kFirmwareSize = 1u << 20;
constexpr uint32_t kWavePlayer = kFirmwareBase;  // the control word; the state 0x70 after it
constexpr uint32_t kWaveState = kWavePlayer + 0x70;
constexpr uint32_t kRing = kFirmwareBase + 0x1000;
constexpr uint32_t kRingBytes = 32768;
constexpr uint32_t kWaveStateWord = 0xA0FD426C;
static_assert(kDecoderHandle > kRing + kRingBytes && kDecoderHandle < kWaveStateWord);

// The traps after the image: eight bytes each, `svc #N` and `bx lr`; then
// the address a call from the host returns to.
constexpr uint32_t kTrapBytes = 8;
constexpr uint32_t kReturnOffset = 0x800;
constexpr uint32_t kSvc = 0xEF000000;
constexpr uint32_t kBxLr = 0xE12FFF1E;
constexpr uint32_t kUndefined = 0xE7F000F0;

// How many instructions a call runs before it lets a waiting one have the
// processor.
constexpr uint64_t kSlice = 200'000;

uint32_t round_up(uint32_t value, uint32_t to) {
  return (value + to - 1) / to * to;
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

// Host memory for one stretch of guest memory, whole pages, zero.
class Mapping {
 public:
  Mapping(uint32_t guest, uint32_t size) : guest_(guest), size_(round_up(size, kPage)) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw ImageError("cannot reserve guest memory");
    host_ = static_cast<uint8_t*>(p);
  }
  ~Mapping() { munmap(host_, size_); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  uint32_t guest() const { return guest_; }
  uint32_t size() const { return size_; }
  uint8_t* host() const { return host_; }
  bool holds(uint32_t address) const { return address - guest_ < size_; }
  bool holds(const uint8_t* p) const { return p >= host_ && p < host_ + size_; }

 private:
  uint32_t guest_;
  uint32_t size_;
  uint8_t* host_ = nullptr;
};

// One instruction stream at a time, in the order they asked. `waiting`
// tells the one running that another wants its turn.
class Processor {
 public:
  void acquire() {
    std::unique_lock lock(mutex_);
    const uint64_t ticket = next_++;
    ++waiting_;
    turn_.wait(lock, [&] { return serving_ == ticket; });
    --waiting_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++serving_;
    turn_.notify_all();
  }
  bool contended() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ = 0;
  uint64_t serving_ = 0;
  int waiting_ = 0;
};

struct BadAccess {
  uc_mem_type type;
  uint64_t address;
  int size;
  uint32_t pc;
};

// The stack below a call's frame: records and texts the call hands over.
class Frame {
 public:
  Frame(const fw::Guest& guest, uint32_t top) : guest_(guest), sp_(top) {}
  uint32_t push(const void* data, std::size_t size) {
    sp_ = (sp_ - static_cast<uint32_t>(size)) & ~7u;
    std::memcpy(guest_.host(sp_), data, size);
    return sp_;
  }
  uint32_t push_text(const char* text) { return push(text, std::strlen(text) + 1); }
  uint32_t sp() const { return sp_; }

 private:
  const fw::Guest& guest_;
  uint32_t sp_;
};

}  // namespace

class Machine : public fw::Program, public fw::Guest {
 public:
  explicit Machine(const std::filesystem::path& path);
  ~Machine() override;

  // ---- fw::Guest
  uint8_t* host(uint32_t address) const override {
    if (address == 0) return nullptr;
    for (const Mapping* m : mappings_) {
      if (m->holds(address)) return m->host() + (address - m->guest());
    }
    return nullptr;
  }
  // Whether [address, address + size) lies inside one stretch of guest
  // memory, so that a block the image hands to a service never reaches the
  // host memory beside it.
  bool inside(uint32_t address, uint32_t size) const {
    for (const Mapping* m : mappings_) {
      if (m->holds(address)) return size <= m->size() - (address - m->guest());
    }
    return false;
  }
  // Whether a zero-terminated text at `address` ends inside its stretch.
  bool text_inside(uint32_t address) const {
    for (const Mapping* m : mappings_) {
      if (!m->holds(address)) continue;
      const std::size_t offset = address - m->guest();
      return std::memchr(m->host() + offset, 0, m->size() - offset) != nullptr;
    }
    return false;
  }
  uint32_t address(const void* p) const override {
    if (!p) return 0;
    const auto* byte = static_cast<const uint8_t*>(p);
    for (const Mapping* m : mappings_) {
      if (m->holds(byte)) return m->guest() + static_cast<uint32_t>(byte - m->host());
    }
    fw::fault("a host pointer that the image cannot see was handed to it");
  }

  // ---- fw::Program
  int32_t main(fw::ProgramMain, const char* exename, const char* path) override {
    return static_cast<int32_t>(
        call("main", image_base_ + (elf_.entry - elf_.link_base), [&](Frame& f) {
          const uint32_t name = f.push_text(exename);
          const uint32_t track = path ? f.push_text(path) : 0;
          return std::vector<uint32_t>{name, track};
        }));
  }
  void task_create(const TaskDescriptor* descriptor, TaskRecord* task) override {
    task_call(descriptor, 4, task, nullptr);
  }
  int32_t task_message(const TaskDescriptor* descriptor, TaskRecord* task,
                       const TaskMessage& message) override {
    return task_call(descriptor, 0, task, &message);
  }
  void task_close(const TaskDescriptor* descriptor, TaskRecord* task) override {
    task_call(descriptor, 8, task, nullptr);
  }
  const WideString* task_name(const TaskDescriptor* descriptor) override {
    return reinterpret_cast<const WideString*>(reinterpret_cast<const uint8_t*>(descriptor) + 24);
  }
  std::size_t screen_record_size() override { return 64; }
  bool screen_has_methods(const ScreenRecord* screen) override {
    return fw::read_pointer(reinterpret_cast<const uint8_t*>(screen) + 4) != nullptr;
  }
  bool screen_has(const ScreenRecord* screen, fw::ScreenMethod method) override {
    return method_slot(screen, method) != 0;
  }
  void screen_call(ScreenRecord* screen, fw::ScreenMethod method) override {
    const uint32_t record = address(screen);
    call(method == fw::ScreenMethod::kPaint ? "screen.paint" : "screen",
         method_slot(screen, method), [&](Frame&) { return std::vector<uint32_t>{record}; });
  }
  int32_t screen_key(ScreenRecord* screen, const KeyEvent& event) override {
    const uint32_t record = address(screen);
    return static_cast<int32_t>(
        call("screen.key", method_slot(screen, fw::ScreenMethod::kKey), [&](Frame& f) {
          const uint32_t key_event = f.push(&event, sizeof event);
          const uint32_t message[2] = {0, key_event};
          return std::vector<uint32_t>{record, f.push(message, sizeof message)};
        }));
  }
  void timer(TimerRoutine routine, Timer* timer) override {
    const uint32_t object = address(timer);
    call("timer", address(reinterpret_cast<const void*>(routine)),
         [&](Frame&) { return std::vector<uint32_t>{object}; });
  }
  void later(LaterRoutine routine, int32_t argument) override {
    call("later", address(reinterpret_cast<const void*>(routine)),
         [&](Frame&) { return std::vector<uint32_t>{static_cast<uint32_t>(argument)}; });
  }
  // The service's thread gives the processor up while it waits, as a
  // handset task blocked in the firmware would.
  void wait_outside(const std::function<void()>& wait) override {
    processor_.release();
    struct Reacquire {
      Processor& p;
      ~Reacquire() { p.acquire(); }
    } reacquire{processor_};
    wait();
  }
  const void* image() override { return host(image_base_ + image_begin_offset_); }

  Counts counts() const {
    std::lock_guard lock(counts_mutex_);
    return counts_;
  }
  void count_kit(uint32_t number);

  void start();

 private:
  struct Engine;
  class Call;
  friend void on_block(uc_engine*, uint64_t, uint32_t, void*);
  friend void on_interrupt(uc_engine*, uint32_t, void*);
  friend bool on_bad_access(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*);

  template <typename Setup>
  uint32_t call(const char* kind, uint32_t function, Setup&& setup);
  uint32_t run(Engine& engine, const char* kind, uint32_t function,
               const std::vector<uint32_t>& args, uint32_t sp);
  int32_t task_call(const TaskDescriptor* descriptor, uint32_t slot, TaskRecord* task,
                    const TaskMessage* message);
  uint32_t method_slot(const ScreenRecord* screen, fw::ScreenMethod method) const;
  Engine& engine();
  [[noreturn]] void stop_at(uint32_t pc, const std::string& what) const;
  std::string where(uint32_t pc) const;
  void service(Engine& engine, uint32_t pc);

  ElfImage elf_;
  uint32_t image_base_ = kImageBase;
  uint32_t image_begin_offset_ = 0;
  uint32_t trap_base_ = 0;
  uint32_t return_address_ = 0;
  std::unique_ptr<Mapping> image_;
  std::unique_ptr<Mapping> heap_;
  std::unique_ptr<Mapping> stacks_;
  std::unique_ptr<Mapping> firmware_;
  std::vector<const Mapping*> mappings_;

  Processor processor_;
  std::mutex engines_mutex_;
  std::map<std::thread::id, std::unique_ptr<Engine>> engines_;

  mutable std::mutex counts_mutex_;
  Counts counts_;
};

// One host thread's processor state over the shared memory.
struct Machine::Engine {
  Machine* machine = nullptr;
  uc_engine* uc = nullptr;
  uint32_t stack_top = 0;
  uint64_t instructions = 0;
  uint64_t slice_start = 0;
  bool running = false;
  bool preempted = false;
  std::exception_ptr fault;
  std::optional<BadAccess> bad;

  ~Engine() {
    if (uc) uc_close(uc);
  }
};

// A service call's view of the engine's registers and the guest memory.
class Machine::Call : public ServiceCall {
 public:
  Call(Machine& machine, uc_engine* uc, uint32_t pc) : machine_(machine), uc_(uc), pc_(pc) {}
  uint32_t word(int index) override {
    static constexpr int kRegisters[4] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                                          UC_ARM_REG_R3};
    uint32_t value = 0;
    if (index < 4) {
      uc_reg_read(uc_, kRegisters[index], &value);
      return value;
    }
    uint32_t sp = 0;
    uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
    const uint8_t* at = machine_.host(sp + 4 * static_cast<uint32_t>(index - 4));
    if (!at) fw::fault("a service call's stack arguments lie outside guest memory");
    std::memcpy(&value, at, sizeof value);
    return value;
  }
  void result(uint32_t value) override { uc_reg_write(uc_, UC_ARM_REG_R0, &value); }
  uint8_t* host(uint32_t address) override { return machine_.host(address); }
  uint8_t* span(uint32_t address, uint32_t size) override {
    if (address != 0 && !machine_.inside(address, size)) {
      machine_.stop_at(pc_, "a service was handed " + std::to_string(size) + " bytes at " +
                                hex(address) + ", outside guest memory");
    }
    return machine_.host(address);
  }
  const char* text(uint32_t address) override {
    if (address != 0 && !machine_.text_inside(address)) {
      machine_.stop_at(pc_, "a service was handed a text at " + hex(address) +
                                " that does not end inside guest memory");
    }
    return reinterpret_cast<const char*>(machine_.host(address));
  }
  uint32_t address(const void* p) override { return machine_.address(p); }

 private:
  Machine& machine_;
  uc_engine* uc_;
  uint32_t pc_;  // the supervisor call's own address
};

void on_block(uc_engine* uc, uint64_t, uint32_t size, void* user) {
  auto& e = *static_cast<Machine::Engine*>(user);
  // ARM code only: four bytes an instruction.
  e.instructions += size / 4;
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
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  try {
    if (number != 2) {
      e.machine->stop_at(pc, "processor exception " + std::to_string(number));
    }
    e.machine->service(e, pc - 4);
  } catch (...) {
    e.fault = std::current_exception();
    uc_emu_stop(uc);
  }
}

bool on_bad_access(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t,
                   void* user) {
  auto& e = *static_cast<Machine::Engine*>(user);
  uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  e.bad = BadAccess{type, address, size, pc};
  return false;
}

Machine::Machine(const std::filesystem::path& path) : elf_(read_elf(path)) {
  for (const std::string& symbol : elf_.undefined) {
    static constexpr const char* kKit[] = {"xmp3_AllocateBuffers", "MP3FindSyncWord", "MP3Decode",
                                           "MP3GetLastFrameInfo"};
    if (std::ranges::find(kKit, symbol) == std::end(kKit)) {
      throw ImageError("the image " + path.string() + " needs " + symbol +
                       ", which the handset does not provide");
    }
  }
  if (elf_.image_begin) {
    if (*elf_.image_begin < elf_.link_base || *elf_.image_begin >= elf_.link_base + elf_.size) {
      throw ImageError("the image " + path.string() + " has ELF_BEGIN outside itself");
    }
    image_begin_offset_ = *elf_.image_begin - elf_.link_base;
  }
  trap_base_ = image_base_ + round_up(elf_.size, kPage);
  return_address_ = trap_base_ + kReturnOffset;
  image_ = std::make_unique<Mapping>(image_base_, trap_base_ + kPage - image_base_);
  heap_ = std::make_unique<Mapping>(kHeapBase, kHeapSize);
  stacks_ = std::make_unique<Mapping>(kStackBase, kStackSize * kStackSlots);
  firmware_ = std::make_unique<Mapping>(kFirmwareBase, kFirmwareSize);
  mappings_ = {image_.get(), heap_.get(), stacks_.get(), firmware_.get()};

  const std::map<std::string, Trap> kit = {{"xmp3_AllocateBuffers", Trap::kAllocateBuffers},
                                           {"MP3FindSyncWord", Trap::kFindSyncWord},
                                           {"MP3Decode", Trap::kDecode},
                                           {"MP3GetLastFrameInfo", Trap::kGetLastFrameInfo}};
  const auto trap_address = [&](Trap trap) {
    return trap_base_ + static_cast<uint32_t>(trap) * kTrapBytes;
  };
  try {
    place_elf(elf_, std::span(image_->host(), elf_.size), image_base_,
              [&](const std::string& symbol) { return trap_address(kit.at(symbol)); });
  } catch (const ImageError& error) {
    throw ImageError("the image " + path.string() + " cannot be placed: " + error.what());
  }
  for (uint32_t trap = 0; trap < static_cast<uint32_t>(Trap::kCount); ++trap) {
    const uint32_t code[2] = {kSvc | (kTrapBase + trap), kBxLr};
    std::memcpy(host(trap_address(static_cast<Trap>(trap))), code, sizeof code);
  }
  std::memcpy(host(return_address_), &kUndefined, sizeof kUndefined);
  // The word at its fixed address points to the wave player's state record.
  std::memcpy(host(kWaveStateWord), &kWaveState, sizeof kWaveState);
}

Machine::~Machine() {
  fw::set_wave_memory(nullptr, nullptr);
  fw::set_heap_arena(nullptr, 0);
  fw::set_guest(nullptr);
}

void Machine::start() {
  fw::set_guest(this);
  fw::set_heap_arena(heap_->host(), heap_->size());
  fw::set_wave_memory(host(kRing), host(kWaveState));
  if (elf_.init_array) {
    // Constructors of the image's globals, as a loader runs them.
    const auto [at, bytes] = *elf_.init_array;
    for (uint32_t offset = 0; offset + 4 <= bytes; offset += 4) {
      uint32_t function = 0;
      std::memcpy(&function, host(image_base_ + (at - elf_.link_base) + offset), 4);
      call("main", function, [](Frame&) { return std::vector<uint32_t>{}; });
    }
  }
}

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
  for (const Mapping* m : mappings_) {
    if (uc_mem_map_ptr(e->uc, m->guest(), m->size(), UC_PROT_ALL, m->host()) != UC_ERR_OK) {
      fw::fault("cannot map guest memory at " + hex(m->guest()));
    }
  }
  uc_hook hook;
  uc_hook_add(e->uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), e.get(), 1, 0);
  uc_hook_add(e->uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), e.get(), 1, 0);
  uc_hook_add(e->uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_bad_access), e.get(), 1,
              0);
  slot = std::move(e);
  return *slot;
}

template <typename Setup>
uint32_t Machine::call(const char* kind, uint32_t function, Setup&& setup) {
  Engine& e = engine();
  if (e.running) fw::fault("the firmware called into the image from inside a call of the image");
  processor_.acquire();
  struct Release {
    Machine& m;
    ~Release() { m.processor_.release(); }
  } release{*this};
  Frame frame(*this, e.stack_top);
  const std::vector<uint32_t> args = setup(frame);
  return run(e, kind, function, args, frame.sp());
}

// Runs `function` until it returns to the host, with the processor held
// (and handed over when another call waits at the end of a slice).
uint32_t Machine::run(Engine& e, const char* kind, uint32_t function,
                      const std::vector<uint32_t>& args, uint32_t sp) {
  static constexpr int kArgRegisters[4] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                                           UC_ARM_REG_R3};
  for (std::size_t i = 0; i < args.size() && i < 4; ++i) {
    uc_reg_write(e.uc, kArgRegisters[i], &args[i]);
  }
  uc_reg_write(e.uc, UC_ARM_REG_SP, &sp);
  uc_reg_write(e.uc, UC_ARM_REG_LR, &return_address_);
  const uint64_t before = e.instructions;
  e.running = true;
  struct Done {
    Engine& e;
    ~Done() { e.running = false; }
  } done{e};
  uint32_t pc = function;
  for (;;) {
    e.preempted = false;
    e.bad.reset();
    e.slice_start = e.instructions;
    uint32_t cpsr = 0;
    uc_reg_read(e.uc, UC_ARM_REG_CPSR, &cpsr);
    const uint64_t begin = (cpsr & 0x20) ? (pc | 1) : pc;
    const uc_err error = uc_emu_start(e.uc, begin, return_address_, 0, 0);
    if (e.fault) std::rethrow_exception(std::exchange(e.fault, nullptr));
    uc_reg_read(e.uc, UC_ARM_REG_PC, &pc);
    if (error != UC_ERR_OK) {
      if (e.bad) {
        const BadAccess& b = *e.bad;
        const char* what =
            b.type == UC_MEM_FETCH_UNMAPPED || b.type == UC_MEM_FETCH_PROT   ? "jump to"
            : b.type == UC_MEM_WRITE_UNMAPPED || b.type == UC_MEM_WRITE_PROT ? "write to"
                                                                             : "read from";
        // The emulator tells the block the access came from, not its
        // instruction.
        const bool fetch = b.type == UC_MEM_FETCH_UNMAPPED || b.type == UC_MEM_FETCH_PROT;
        fw::fault("image: " + std::string(what) + " the wild address " + hex(b.address) +
                  (fetch ? "" : " (" + std::to_string(b.size) + " bytes)") + ", in the code from " +
                  where(b.pc));
      }
      if (error == UC_ERR_INSN_INVALID || error == UC_ERR_EXCEPTION) {
        uint32_t insn = 0;
        if (const uint8_t* at = host(pc)) std::memcpy(&insn, at, sizeof insn);
        stop_at(pc, "undefined instruction " + hex(insn));
      }
      stop_at(pc, uc_strerror(error));
    }
    if (pc == return_address_) break;
    if (!e.preempted) stop_at(pc, "the processor stopped for no reason");
    // Another call waits: it runs now, and this one goes on after it.
    processor_.release();
    processor_.acquire();
  }
  uint32_t result = 0;
  uc_reg_read(e.uc, UC_ARM_REG_R0, &result);
  const uint64_t spent = e.instructions - before;
  std::lock_guard lock(counts_mutex_);
  CallCount& count = counts_.calls[kind];
  ++count.calls;
  count.instructions += spent;
  count.longest = std::max(count.longest, spent);
  return result;
}

int32_t Machine::task_call(const TaskDescriptor* descriptor, uint32_t slot, TaskRecord* task,
                           const TaskMessage* message) {
  const uint32_t handler =
      address(fw::read_pointer(reinterpret_cast<const uint8_t*>(descriptor) + slot));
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
  std::memcpy(task, host(record), sizeof *task);
  return static_cast<int32_t>(result);
}

uint32_t Machine::method_slot(const ScreenRecord* screen, fw::ScreenMethod method) const {
  const void* table = fw::read_pointer(reinterpret_cast<const uint8_t*>(screen) + 4);
  if (!table) return 0;
  uint32_t index = 0;
  switch (method) {
    case fw::ScreenMethod::kPaint:
      index = 0;
      break;
    case fw::ScreenMethod::kCreate:
      index = 1;
      break;
    case fw::ScreenMethod::kClose:
      index = 2;
      break;
    case fw::ScreenMethod::kFocus:
      index = 3;
      break;
    case fw::ScreenMethod::kKey:
      index = 5;
      break;
  }
  return address(fw::read_pointer(static_cast<const uint8_t*>(table) + 4 * index));
}

void Machine::service(Engine& e, uint32_t pc) {
  uint32_t insn = 0;
  if (const uint8_t* at = host(pc)) std::memcpy(&insn, at, sizeof insn);
  const uint32_t number = insn & 0x00FFFFFF;
  Call call(*this, e.uc, pc);
  if (number >= kTrapBase) count_kit(number);
  if (!serve(number, call,
             trap_base_ + static_cast<uint32_t>(Trap::kReleaseRoutine) * kTrapBytes)) {
    char text[32];
    std::snprintf(text, sizeof text, "unknown service number 0x%X", number);
    stop_at(pc, text);
  }
}

void Machine::count_kit(uint32_t number) {
  static constexpr const char* kNames[] = {"xmp3_AllocateBuffers", "MP3FindSyncWord", "MP3Decode",
                                           "MP3GetLastFrameInfo", "release"};
  const uint32_t index = number - kTrapBase;
  if (index >= 4) return;
  std::lock_guard lock(counts_mutex_);
  ++counts_.kit_calls[kNames[index]];
}

std::string Machine::where(uint32_t pc) const {
  std::string text = hex(pc);
  if (pc - image_base_ < elf_.size) {
    const uint32_t link = pc - image_base_ + elf_.link_base;
    for (const auto& f : elf_.functions) {
      if (link >= f.address && link < f.address + std::max<uint32_t>(f.size, 1)) {
        char offset[16];
        std::snprintf(offset, sizeof offset, "+0x%x", link - f.address);
        return text + " (" + f.name + offset + ")";
      }
    }
  }
  return text;
}

void Machine::stop_at(uint32_t pc, const std::string& what) const {
  fw::fault("image: at " + where(pc) + ": " + what);
}

InstalledImage::InstalledImage(const std::filesystem::path& path)
    : machine_(std::make_unique<Machine>(path)) {
  fw::set_program(machine_.get());
  machine_->start();
}

InstalledImage::~InstalledImage() {
  fw::set_program(nullptr);
}

Counts InstalledImage::counts() const {
  return machine_->counts();
}

std::string counts_json(const Counts& counts) {
  std::string text = "{\"calls\": {";
  bool first = true;
  for (const auto& [kind, c] : counts.calls) {
    text += (first ? "" : ", ") + ("\"" + kind + "\": {\"calls\": " + std::to_string(c.calls) +
                                   ", \"instructions\": " + std::to_string(c.instructions) +
                                   ", \"longest\": " + std::to_string(c.longest) + "}");
    first = false;
  }
  text += "}, \"kit_calls\": {";
  first = true;
  for (const auto& [name, n] : counts.kit_calls) {
    text += (first ? "" : ", ") + ("\"" + name + "\": " + std::to_string(n));
    first = false;
  }
  return text + "}}\n";
}

}  // namespace host::emu
