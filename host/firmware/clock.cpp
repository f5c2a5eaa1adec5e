// The emulated clock, read by every thread (the trace stamps its lines).
#include <atomic>

#include "host/firmware/firmware.h"

namespace host::fw {
namespace {
std::atomic<int64_t> clock_us{0};
}

int64_t now_us() {
  return clock_us.load(std::memory_order_relaxed);
}
int64_t now_ms() {
  return now_us() / 1000;
}
void set_now_us(int64_t now) {
  clock_us.store(now, std::memory_order_relaxed);
}

}  // namespace host::fw
