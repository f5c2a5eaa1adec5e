// Bytes shared between the screen's task (keys, paint, teardown) and the
// rip's run-later process, and the three indivisible steps the player takes
// on them: a load, a store and a swap.
//
// The handset's ARM926EJ-S is one core without exclusive loads and stores:
// a byte load or store is indivisible by itself, and SWPB swaps a register
// with a byte of memory in one bus-locked step, with no helper routine and
// no lock that a preempted process could hold. Every protocol on these
// bytes is built from those three steps alone (see rip/rip.cpp). On one
// core, ordering is the compiler's business only: the barriers keep it from
// moving other memory accesses across a step or keeping a byte in a
// register.
//
// The host build, where the rip runs on a thread of its own beside the
// firmware thread, takes the same steps with std::atomic (sequentially
// consistent), so that ThreadSanitizer sees them for what they are.
#pragma once

#include <cstdint>

#if defined(PLINKOR_HANDSET)

#if !defined(__arm__) || defined(__thumb__)
#error "the handset build is ARM code: SWPB has no Thumb form"
#endif

// Plain data: only the steps below touch it.
struct SharedByte {
  int8_t value;
};

inline void CompilerBarrier() {
  asm volatile("" ::: "memory");
}

inline int8_t LoadByte(const SharedByte& byte) {
  CompilerBarrier();
  const int8_t value = *static_cast<const volatile int8_t*>(&byte.value);
  CompilerBarrier();
  return value;
}

inline void StoreByte(SharedByte& byte, int8_t value) {
  CompilerBarrier();
  *static_cast<volatile int8_t*>(&byte.value) = value;
  CompilerBarrier();
}

// Writes `value` and returns what the byte held, as one step. SWPB's
// destination must differ from its address register, hence the early
// clobber; the "memory" clobber is the barrier.
inline int8_t SwapByte(SharedByte& byte, int8_t value) {
  uint32_t old;
  asm volatile("swpb %0, %2, [%1]"
               : "=&r"(old)
               : "r"(&byte.value), "r"(static_cast<uint32_t>(static_cast<uint8_t>(value)))
               : "memory");
  return static_cast<int8_t>(static_cast<uint8_t>(old));
}

#else

#include <atomic>

using SharedByte = std::atomic<int8_t>;

// Host build only: when set, called on the calling thread before each step,
// so that a test can hold either side at any step and play the two sides'
// steps in every order.
inline void (*SharedByteStep)() = nullptr;

inline int8_t LoadByte(const SharedByte& byte) {
  if (SharedByteStep) SharedByteStep();
  return byte.load();
}

inline void StoreByte(SharedByte& byte, int8_t value) {
  if (SharedByteStep) SharedByteStep();
  byte.store(value);
}

inline int8_t SwapByte(SharedByte& byte, int8_t value) {
  if (SharedByteStep) SharedByteStep();
  return byte.exchange(value);
}

#endif
