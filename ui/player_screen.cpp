// The one screen: a white page in a black outline with the black soft-key
// bar at its foot, and on it the open menu, the rip progress, the rip
// dialog or the player view, chosen afresh from the player state at every
// paint.
#include "ui/player_screen.h"

#include "firmware/display.h"
#include "firmware/text.h"
#include "shell/state.h"
#include "ui/menu.h"

namespace {

// Soft-key texts: the two labels nine blanks apart.
constexpr const char* kRipDialogKeys = "Cancel         Rip";
constexpr const char* kPlayingKeys = "Stop         Menu";
constexpr const char* kStoppedKeys = "Play         Menu";

// The rip reads `ripping` units in all and has `left` still to write. The
// two counters are read once each, between the rip's updates; a stop or a
// paint between two updates may leave `left` outside 0 .. `ripping`, and
// the bar then stays within its frame and the percentage within 0 to 100.
void DrawRipProgress(WideString* ws, int32_t ripping, int32_t left, int32_t height) {
  int32_t done = ripping - left;
  if (done < 0) done = 0;
  if (done > ripping) done = ripping;
  DrawBox(8, 59, 120, 82, kBlue, kWhite);
  DrawBox(8, 59, 8 + 112 * done / ripping, 82, kBlue, kBlue);
  // The trailing '%' starts no conversion, so it is shown as it is.
  fw_ws_format(ws, "Rip %d %", 100 * done / ripping);
  DrawText(ws, 0, 60, 130, 130, kFontSmall, kAlignCentre, kRed);
  // The right soft key's label, white, on the soft-key bar whatever the
  // screen's height: at (82, 107)-(130, 130), where a 130-row screen has its
  // bar, it would be white on the white page of a taller one.
  fw_ws_format(ws, "Stop");
  DrawText(ws, 82, height - kBarTextTop, 130, height, kFontSmall, kAlignCentre, kWhite);
}

void DrawRipDialog(WideString* ws, int32_t seconds, int32_t height) {
  fw_ws_format(ws, "Rip <%d> sec", seconds);
  DrawText(ws, 0, 60, 130, 130, kFontSmall, kAlignCentre, kBlack);
  DrawSoftKeys(ws, kRipDialogKeys, height);
}

void DrawPlayerView(WideString* ws, int32_t height) {
  // Minutes and seconds of the samples played; a track that never decoded
  // a frame has no rate and shows 0:0.
  uint32_t minutes = 0;
  uint32_t seconds = 0;
  if (samplerate != 0) {
    minutes = (PlayTime / 60) / samplerate;
    seconds = (PlayTime / samplerate) % 60;
  }
  fw_ws_format(ws, "%d:%d", static_cast<int32_t>(minutes), static_cast<int32_t>(seconds));
  DrawText(ws, 0, 82, 130, 102, kFontSmall, kAlignCentre, kBlack);
  DrawSoftKeys(ws, Playing == 1 ? kPlayingKeys : kStoppedKeys, height);
  fw_ws_format(ws, "%s", showfilename ? showfilename : "");
  DrawText(ws, 3, 6, 127, 48, kFontMedium, kAlignCentre, kBlack);
  fw_ws_format(ws, "Volume %d", static_cast<int32_t>(Volume));
  DrawText(ws, 3, 48, 127, 82, kFontMedium, kAlignCentre, kBlack);
}

}  // namespace

void OnRedraw(ScreenRecord*) {
  const int32_t width = fw_screen_w();
  const int32_t height = fw_screen_h();
  DrawBox(0, 0, width - 1, height - 1, kBlack, kWhite);
  DrawBox(0, height - kBarHeight, width, height, kBlack, kBlack);
  if (MenuActive != 0) {
    DrawMenu();
    return;
  }
  WideString* ws = fw_ws_new(256);
  const int32_t ripping = LoadByte(Ripping);
  const int32_t left = LoadByte(RipLen);
  if (ripping >= 1) {
    DrawRipProgress(ws, ripping, left, height);
  } else if (left != 0) {
    DrawRipDialog(ws, left, height);
  } else {
    DrawPlayerView(ws, height);
  }
  fw_ws_free(ws);
}
