// The menu's paint on the host firmware: a full store of 128 file names,
// the cursor at the top, in the middle of the list and on its last item.
#include <benchmark/benchmark.h>

#include <string>

#include "firmware/memory.h"
#include "host/firmware/display.h"
#include "host/firmware/firmware.h"
#include "shell/state.h"
#include "tests/support/player_state.h"
#include "ui/menu.h"
#include "ui/player_screen.h"

namespace {

int32_t IgnoreKey(int32_t) {
  return 0;
}

void FullMenu(int8_t cursor) {
  host::fw::boot(host::fw::Config{});
  plinkor::test::ResetPlayerState();
  MenuInit();
  MenuOnKeySub = IgnoreKey;
  for (int i = 0; i < 128; ++i) {
    AddMenuItem(("0:\\Music\\Album\\" + std::to_string(i) + " - A Song Title.mp3").c_str(), 1);
  }
  ButtonsText = "Add         Back";
  Selected = cursor;
  MenuActive = 1;
}

void BM_DrawMenu(benchmark::State& state) {
  FullMenu(static_cast<int8_t>(state.range(0)));
  for (auto _ : state) DrawMenu();
  fw_free(MenuItems);
}
BENCHMARK(BM_DrawMenu)->Arg(0)->Arg(64)->Arg(127);

// The whole paint the firmware makes for the open menu: page, bar and list.
void BM_RedrawWithMenu(benchmark::State& state) {
  FullMenu(64);
  host::fw::record_draw_calls(true);
  OnRedraw(nullptr);
  const bool drew = !host::fw::draw_calls().empty();
  host::fw::record_draw_calls(false);
  if (!drew) state.SkipWithError("the paint drew nothing: a stand-in OnRedraw was linked");
  for (auto _ : state) OnRedraw(nullptr);
  fw_free(MenuItems);
}
BENCHMARK(BM_RedrawWithMenu);

}  // namespace
