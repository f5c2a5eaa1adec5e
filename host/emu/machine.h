// The emulated handset: an ARM926EJ-S (unicorn) running a linked image of
// the player against the host firmware. Installed, it is the program the
// firmware calls into (host/firmware/program.h), and its memory
// (guest_memory.h) is the guest the services see (host/firmware/guest.h).
// Each host thread that calls into the image runs it on an engine of its
// own over that memory, one at a time (processor.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/emu/counts.h"
#include "host/emu/cycle_model.h"
#include "host/emu/elf.h"
#include "host/emu/faults.h"
#include "host/emu/guest_memory.h"
#include "host/emu/processor.h"
#include "host/firmware/program.h"

namespace host::emu {

class Frame;

class Machine : public fw::Program {
 public:
  // Loads the image at `path` and places it. With `cycles`, every
  // instruction also goes through a cycle model of that processor (slower:
  // for the counts alone). A call into the image that runs `budget`
  // instructions without returning or calling the firmware is a fault.
  // Throws ImageError for an image that cannot run.
  Machine(const std::filesystem::path& path, const std::optional<CycleConfig>& cycles,
          uint64_t budget);
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Makes the memory the firmware's guest and runs the constructors of the
  // image's globals; after host::fw::boot, once installed as the program.
  void start();

  // What the image has executed so far.
  Counts counts() const { return tally_.counts(); }

  // ---- fw::Program
  int32_t main(fw::ProgramMain, const char* exename, const char* path) override;
  void task_create(const TaskDescriptor* descriptor, TaskRecord* task) override;
  int32_t task_message(const TaskDescriptor* descriptor, TaskRecord* task,
                       const TaskMessage& message) override;
  void task_close(const TaskDescriptor* descriptor, TaskRecord* task) override;
  const WideString* task_name(const TaskDescriptor* descriptor) override;
  std::size_t screen_record_size() override;
  bool screen_has_methods(const ScreenRecord* screen) override;
  bool screen_has(const ScreenRecord* screen, fw::ScreenMethod method) override;
  void screen_call(ScreenRecord* screen, fw::ScreenMethod method) override;
  int32_t screen_key(ScreenRecord* screen, const KeyEvent& event) override;
  void timer(TimerRoutine routine, Timer* timer) override;
  void later(LaterRoutine routine, int32_t argument) override;
  // The service's thread gives the processor up while it waits, as a
  // handset task blocked in the firmware would.
  void wait_outside(const std::function<void()>& wait) override;
  const void* image() override;
  void interrupt(const fw::Stop& stop) override;

 private:
  struct Engine;
  friend void on_block(uc_engine*, uint64_t, uint32_t, void*);
  friend void on_interrupt(uc_engine*, uint32_t, void*);

  using Setup = std::function<std::vector<uint32_t>(Frame&)>;
  uint32_t call(const char* kind, uint32_t function, const Setup& setup);
  uint32_t run(Engine& engine, const char* kind, uint32_t function,
               const std::vector<uint32_t>& args, uint32_t sp);
  int32_t task_call(const TaskDescriptor* descriptor, uint32_t slot, TaskRecord* task,
                    const TaskMessage* message);
  uint32_t method_slot(const ScreenRecord* screen, fw::ScreenMethod method) const;
  Engine& engine();
  void service(Engine& engine, uint32_t pc, bool thumb);
  // What a supervisor call of `number` calls, as a fault names it.
  static std::string label(uint32_t number);

  ElfImage elf_;
  uint32_t image_begin_offset_ = 0;
  uint32_t trap_base_ = 0;
  uint32_t return_address_ = 0;
  GuestMemory memory_;
  FaultNames names_;
  uint64_t budget_;

  // Stops asked for so far, and the last one.
  std::atomic<uint64_t> stops_{0};
  std::mutex stop_mutex_;
  std::optional<fw::Stop> stop_;

  Processor processor_;
  // One processor, so one model for every engine (used with the processor
  // held); it outlives their taps.
  std::optional<CycleModel> cycle_model_;
  std::mutex engines_mutex_;
  std::map<std::thread::id, std::unique_ptr<Engine>> engines_;

  Tally tally_;
};

}  // namespace host::emu
