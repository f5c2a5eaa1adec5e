// The end of a run: the screen closed as at power-off, the program run on
// until it has released its image, then every block it still holds reported.
#include <string>
#include <vector>

#include "host/firmware/fault.h"
#include "host/firmware/kernel_state.h"
#include "host/firmware/memory.h"
#include "host/firmware/sound.h"

namespace host::fw {

using namespace kernel;

namespace {

std::string leak_report(const std::vector<BlockInfo>& held) {
  constexpr std::size_t kShown = 10;
  std::string text = "leak: " + std::to_string(held.size()) + " block" +
                     (held.size() == 1 ? "" : "s") + " still held: ";
  for (std::size_t i = 0; i < held.size() && i < kShown; ++i) {
    if (i) text += ", ";
    text += "@" + std::to_string(held[i].id) + " (" + std::to_string(held[i].size) + " bytes)";
  }
  if (held.size() > kShown) text += ", and " + std::to_string(held.size() - kShown) + " more";
  return text;
}

}  // namespace

void finish() {
  for (;;) {
    run_idle();
    if (k.screen_is_open) {
      follow_up(close_now);
      continue;
    }
    if (later_busy()) {
      wait_for_worker();
      rethrow_later_fault();
      continue;
    }
    rethrow_later_fault();
    if (k.image_released) break;
    if (k.cut_short) {
      flush_audio_out();
      return;
    }
    if (task_running() && !k.screen) fault("the task never created its screen");
    if (task_running()) {
      fault("the task did not end after its screen closed (task state " +
            std::to_string(k.task.state) + ")");
    }
    fault("the program did not release its image (ELF_BEGIN) at its end");
  }
  // Nothing plays any more: the capture can be written out to its end.
  flush_audio_out();
  std::vector<BlockInfo> held = held_blocks();
  std::erase_if(held, [](const BlockInfo& block) {
    return block.start == reinterpret_cast<const uint8_t*>(k.screen);
  });
  if (!held.empty()) fault(leak_report(held));
}

}  // namespace host::fw
