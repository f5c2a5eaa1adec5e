// Turn taking on the one emulated processor. The firmware thread and the
// run-later worker each run the image on an engine of their own over the
// same memory, and only one of them at a time: like the handset's single
// core, one instruction stream runs, the other waits its turn (at a service
// call, or after a slice of instructions when it waits), so a swap is
// indivisible and a spin lets the other side on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace host::emu {

// How many instructions a call runs before it lets a waiting one have the
// processor.
constexpr uint64_t kSlice = 200'000;

// One instruction stream at a time, in the order they asked. `contended`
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

// Holds the processor for as long as it lives.
class Turn {
 public:
  explicit Turn(Processor& processor) : processor_(processor) { processor_.acquire(); }
  ~Turn() { processor_.release(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  Processor& processor_;
};

// Gives the processor up for as long as it lives, inside a Turn.
class Pause {
 public:
  explicit Pause(Processor& processor) : processor_(processor) { processor_.release(); }
  ~Pause() { processor_.acquire(); }
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;

 private:
  Processor& processor_;
};

}  // namespace host::emu
