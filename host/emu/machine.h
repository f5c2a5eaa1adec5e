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
#include "host/emu/cycle_tap.h"
#include "host/emu/elf.h"
#include "host/emu/faults.h"
#include "host/emu/guest_memory.h"
#include "host/emu/module.h"
#include "host/emu/processor.h"
#include "host/firmware/program.h"

namespace host::emu {

class Frame;

class Machine : public fw::Program {
 public:
  // Loads the image and places it. With `cycles`, every instruction also
  // goes through a cycle model of that processor (slower: for the counts
  // alone). A call into the image that runs `budget` instructions without
  // returning or calling the firmware is a fault. Throws ImageError for an
  // image that cannot run, or not there.
  Machine(const ImageSettings& settings, const std::optional<CycleConfig>& cycles, uint64_t budget);
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Makes the memory the firmware's guest; after host::fw::boot, once
  // installed as the program. (The image's entry clears its bss and it has
  // no constructors: the loader runs nothing else.)
  void start();

  // What the image has executed so far, and the deepest each stack reached.
  Counts counts() const;
  // Per function, in address order: "NAME RUN PRESENT" (instructions), one
  // line each, after a line of the totals (with ImageSettings::coverage).
  std::string coverage_text() const;
  // Per function that ran, the most cycles first: "NAME INSTRUCTIONS
  // CYCLES", after a line of the totals (with ImageSettings::profile and
  // the cycle model).
  std::string profile_text() const;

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
  friend void on_code(uc_engine*, uint64_t, uint32_t, void*);
  friend void on_access(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*);
  friend void on_interrupt(uc_engine*, uint32_t, void*);
  friend bool on_bad_access(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*);

  using Setup = std::function<std::vector<uint32_t>(Frame&)>;
  uint32_t call(const char* kind, uint32_t function, const Setup& setup);
  uint32_t run(Engine& engine, const char* kind, uint32_t function,
               const std::vector<uint32_t>& args, uint32_t sp);
  int32_t task_call(const TaskDescriptor* descriptor, uint32_t slot, TaskRecord* task,
                    const TaskMessage* message);
  uint32_t method_slot(const ScreenRecord* screen, fw::ScreenMethod method) const;
  uint32_t record_word(const void* record, uint32_t offset, const char* what) const;
  // The calling thread's engine; `context` names it when it is made.
  Engine& engine(const char* context);
  void service(Engine& engine, uint32_t pc, bool thumb, uint32_t sp);
  // What a supervisor call of `number` calls, as a fault names it.
  static std::string label(uint32_t number);
  void cover(uint32_t address, uint32_t size);
  std::string stack_overflow(uint64_t address) const;

  ElfImage elf_;
  uint32_t image_base_ = kImageBase;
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
  std::optional<Profile> profile_;  // with ImageSettings::profile, shared by the taps
  mutable std::mutex engines_mutex_;
  std::map<std::thread::id, std::unique_ptr<Engine>> engines_;

  Tally tally_;
  // Per instruction word of the image, whether it ran (--image-coverage).
  std::vector<uint8_t> covered_;
  bool check_alignment_ = false;
};

}  // namespace host::emu
