// The emulator's service calls with any arguments: the handset image's
// memory (build/arm/Plinkor.elf, placed as the emulator places it), every
// firmware service of the table and the release routine's trap, called
// with registers and stack words an image could hand over. Guest memory
// has a page that cannot be touched on either side of each stretch, so a
// translation that lets a service reach past guest memory crashes under
// AddressSanitizer. A fault of the image (a block outside guest memory, a
// bad release) is the answer the emulator is to give, not a failure.
//
// Input: up to eight calls, each a selector byte (which service) and nine
// arguments (r0-r3, the stack pointer, four words on the stack), each a
// kind byte and four value bytes. The kind picks the word: the value
// itself, 0, a small number, or an address a few bytes before the end of
// the heap, a stack, the firmware's area or the image, or inside a block
// allocated by an earlier call of the same input.
#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "firmware/services.h"
#include "firmware/tasks.h"
#include "fuzz/support/run.h"
#include "host/emu/arguments.h"
#include "host/emu/elf.h"
#include "host/emu/faults.h"
#include "host/emu/guest_memory.h"
#include "host/emu/services.h"
#include "host/firmware/fault.h"
#include "host/firmware/guest.h"
#include "host/firmware/memory.h"
#include "host/firmware/program.h"
#include "host/firmware/sound.h"
#include "host/firmware/trace.h"

namespace {

namespace emu = host::emu;
namespace fw = host::fw;
namespace fuzz = plinkor::fuzz;

// The release routine's trap, then every service of the table.
constexpr uint32_t kNumbers[] = {emu::kTrapBase + static_cast<uint32_t>(emu::Trap::kReleaseRoutine),
#define PLINKOR_SERVICE_NUMBER(number, name, ...) number,
                                 PLINKOR_SERVICES(PLINKOR_SERVICE_NUMBER)
#undef PLINKOR_SERVICE_NUMBER
};
constexpr std::size_t kCallBytes = 1 + 9 * 5;
constexpr std::size_t kMaxCalls = 8;

// The program the firmware calls into: nothing of the image runs here, so
// its calls do nothing; the records are read as the emulator reads them.
class Idle : public fw::Program {
 public:
  explicit Idle(const emu::GuestMemory& memory) : memory_(memory) {}
  int32_t main(fw::ProgramMain, const char*, const char*) override { return 0; }
  void task_create(const TaskDescriptor*, TaskRecord*) override {}
  int32_t task_message(const TaskDescriptor*, TaskRecord*, const TaskMessage&) override {
    return 0;
  }
  void task_close(const TaskDescriptor*, TaskRecord*) override {}
  const WideString* task_name(const TaskDescriptor*) override { return nullptr; }
  std::size_t screen_record_size() override { return kScreenRecordBytes; }
  bool screen_has_methods(const ScreenRecord*) override { return false; }
  bool screen_has(const ScreenRecord*, fw::ScreenMethod) override { return false; }
  void screen_call(ScreenRecord*, fw::ScreenMethod) override {}
  int32_t screen_key(ScreenRecord*, const KeyEvent&) override { return 0; }
  void timer(TimerRoutine, Timer*) override {}
  void later(LaterRoutine, int32_t) override {}
  const void* image() override { return memory_.image().host(); }

 private:
  const emu::GuestMemory& memory_;
};

struct Machine {
  emu::ElfImage elf = emu::read_elf(PLINKOR_IMAGE);
  emu::GuestMemory memory{emu::kImageBase, emu::round_up(elf.size, emu::kPage) + emu::kPage};
  emu::FaultNames names{elf, emu::kImageBase};
  uc_engine* uc = nullptr;
  Idle program{memory};
  fuzz::Drives drives;

  Machine() {
    emu::place_elf(elf, std::span(memory.image().host(), elf.size), emu::kImageBase,
                   [](const std::string&) { return emu::kImageBase; });
    fuzz::require(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc) == UC_ERR_OK,
                  "cannot open the emulated processor");
    // For good: a routine handed to the run-later worker may still come
    // round after its input, and must never be run natively.
    fw::set_program(&program);
  }
};

Machine& machine() {
  static Machine* m = new Machine;  // for the process's life
  return *m;
}

class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool has(std::size_t bytes) const { return at_ + bytes <= size_; }
  uint8_t byte() { return data_[at_++]; }
  uint32_t word() {
    uint32_t value = 0;
    std::memcpy(&value, data_ + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

uint32_t pick(uint8_t kind, uint32_t value, const std::vector<uint32_t>& blocks) {
  const uint32_t near = value % 64;
  switch (kind % 8) {
    case 0:
      return value;
    case 1:
      return 0;
    case 2:
      return value % 1024;
    case 3:
      return emu::kHeapBase + emu::kHeapSize - near;
    case 4:
      return emu::kStackBase + emu::kStackSize * (1 + (value >> 8) % emu::kStackSlots) - near;
    case 5:
      return emu::kFirmwareBase + emu::kFirmwareSize - near;
    case 6:
      return machine().memory.image().guest() + machine().memory.image().size() - near;
    default:
      return blocks.empty() ? value : blocks[(value >> 8) % blocks.size()] + near;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Machine& m = machine();
  fuzz::boot(m.drives);
  fw::set_guest(&m.memory);
  fw::set_heap_arena(m.memory.heap().host(), m.memory.heap().size());
  fw::set_wave_memory(m.memory.host(emu::kRing), m.memory.host(emu::kWaveState));
  std::vector<uint32_t> blocks;
  Input input(data, size);
  static constexpr int kRegisters[5] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                        UC_ARM_REG_SP};
  for (std::size_t call = 0; call < kMaxCalls && input.has(kCallBytes); ++call) {
    const uint32_t number = kNumbers[input.byte() % std::size(kNumbers)];
    uint32_t words[9];
    for (uint32_t& w : words) {
      const uint8_t kind = input.byte();
      w = pick(kind, input.word(), blocks);
    }
    for (int r = 0; r < 5; ++r) uc_reg_write(m.uc, kRegisters[r], &words[r]);
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t at = words[4] + 4 * i;
      if (m.memory.inside(at, 4)) std::memcpy(m.memory.host(at), &words[5 + i], 4);
    }
    // The arguments stand at the stack pointer, as a stub that pushed LR
    // below them leaves them.
    emu::RegisterCall registers(m.memory, m.names, m.uc, emu::kImageBase, "the call",
                                words[4] - emu::kStubPushed);
    try {
      emu::serve(number, registers, emu::kImageBase);
      uint32_t result = 0;
      uc_reg_read(m.uc, UC_ARM_REG_R0, &result);
      if (number == static_cast<uint32_t>(fw::Service::alloc) ||
          number == static_cast<uint32_t>(fw::Service::ws_new)) {
        blocks.push_back(result);
      }
    } catch (const fw::Fault&) {
    } catch (const fw::Stop&) {
    }
  }
  fw::set_wave_memory(nullptr, nullptr);
  fw::set_heap_arena(nullptr, 0);
  fw::set_guest(nullptr);
  return 0;
}
