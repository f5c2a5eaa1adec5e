// Each firmware service of arm/services.S and each trap, taking its
// arguments from the call as the handset's calling convention places them
// (r0-r3, then the stack; a variadic format's values follow its format in
// the same way). Services run as the built-in player's calls do, so the
// trace, the checks and the accounting are the same.
#include "host/emu/services.h"

#include <array>
#include <cstring>

#include "firmware/display.h"
#include "firmware/files.h"
#include "firmware/folders.h"
#include "firmware/memory.h"
#include "firmware/sound.h"
#include "firmware/tasks.h"
#include "firmware/text.h"
#include "firmware/timer.h"
#include "host/firmware/fault.h"
#include "host/firmware/text.h"
#include "mp3kit/mp3dec.h"

namespace host::emu {
namespace {

template <typename T>
T* as(ServiceCall& call, int index) {
  return static_cast<T*>(call.pointer(index));
}

// A routine of the image, as a host pointer into its code: never called
// natively, the emulator turns it back into a guest address.
template <typename Routine>
Routine routine(ServiceCall& call, int index) {
  return reinterpret_cast<Routine>(call.pointer(index));
}

// The values of a variadic format, from argument `first` on.
class GuestValues : public host::fw::FormatValues {
 public:
  GuestValues(ServiceCall& call, int first) : call_(call), next_(first) {}
  uint32_t word() override { return call_.word(next_++); }
  const char* text() override { return call_.text_at(next_++); }

 private:
  ServiceCall& call_;
  int next_;
};

HMP3Decoder decoder = nullptr;
// What service 0x8015 handed out last: the trap calls it for the image.
ReleaseRoutine host_release = nullptr;

HMP3Decoder decoder_of(uint32_t handle) {
  return handle == kDecoderHandle ? decoder : nullptr;
}

void serve_trap(Trap trap, ServiceCall& call) {
  switch (trap) {
    case Trap::kAllocateBuffers:
      decoder = xmp3_AllocateBuffers();
      call.result(decoder ? kDecoderHandle : 0);
      return;
    case Trap::kFindSyncWord:
      call.result(static_cast<uint32_t>(
          MP3FindSyncWord(static_cast<uint8_t*>(call.block(0, call.word(1))), call.integer(1))));
      return;
    case Trap::kDecode: {
      // The input pointer is a guest word: handed over as a host pointer
      // and written back moved on.
      auto* input_word = as<uint8_t>(call, 1);
      uint8_t* input = nullptr;
      if (input_word) {
        uint32_t address = 0;
        std::memcpy(&address, input_word, sizeof address);
        input = call.host(address);
      }
      const int32_t result = MP3Decode(decoder_of(call.word(0)), input_word ? &input : nullptr,
                                       as<int32_t>(call, 2), as<int16_t>(call, 3), call.integer(4));
      if (input_word && input) {
        const uint32_t moved = call.address(input);
        std::memcpy(input_word, &moved, sizeof moved);
      }
      call.result(static_cast<uint32_t>(result));
      return;
    }
    case Trap::kGetLastFrameInfo:
      MP3GetLastFrameInfo(decoder_of(call.word(0)), as<MP3FrameInfo>(call, 1));
      return;
    case Trap::kReleaseRoutine:
      if (!host_release)
        host::fw::fault("the image called the release routine before asking for it");
      call.result(static_cast<uint32_t>(host_release(call.pointer(0))));
      return;
    case Trap::kCount:
      break;
  }
}

}  // namespace

bool serve(uint32_t number, ServiceCall& call, uint32_t release_routine) {
  if (number >= kTrapBase && number < kTrapBase + static_cast<uint32_t>(Trap::kCount)) {
    serve_trap(static_cast<Trap>(number - kTrapBase), call);
    return true;
  }
  const auto u = [&](int i) { return call.word(i); };
  const auto i = [&](int index) { return call.integer(index); };
  const auto put = [&](auto value) { call.result(static_cast<uint32_t>(value)); };
  const auto put_pointer = [&](const void* p) { call.result(call.address(p)); };
  switch (number) {
    case 0x14:
      put_pointer(fw_alloc(u(0)));
      break;
    case 0x15:
      fw_free(call.pointer(0));
      break;
    case 0x8015:
      host_release = fw_free_routine();
      put(release_routine);
      break;
    case 0x11D:
      fw_zero(call.block(0, u(1)), u(1));
      break;
    case 0x11E:
      fw_copy(call.block(0, u(2)), call.block(1, u(2)), u(2));
      break;
    case 0x0A:
      put(fw_open(call.text_at(0), u(1), u(2), as<int32_t>(call, 3)));
      break;
    case 0x0B:
      put(fw_read(i(0), call.block(1, u(2)), u(2), as<int32_t>(call, 3)));
      break;
    case 0x0C:
      put(fw_write(i(0), call.block(1, u(2)), u(2), as<int32_t>(call, 3)));
      break;
    case 0x0D:
      fw_close(i(0), as<int32_t>(call, 1));
      break;
    case 0x0F:
      put(fw_seek(i(0), i(1), i(2), as<int32_t>(call, 3), as<int32_t>(call, 4)));
      break;
    case 0x16B:
      fw_unlink(call.text_at(0), as<int32_t>(call, 1));
      break;
    case 0x16C:
      put(fw_rename(call.text_at(0), call.text_at(1), as<int32_t>(call, 2)));
      break;
    case 0x6B:
      put(fw_find_first(as<FolderEntry>(call, 0), call.text_at(1), as<int32_t>(call, 2)));
      break;
    case 0x6C:
      put(fw_find_next(as<FolderEntry>(call, 0), as<int32_t>(call, 1)));
      break;
    case 0x6D:
      fw_find_close(as<FolderEntry>(call, 0), as<int32_t>(call, 1));
      break;
    case 0x16: {
      GuestValues values(call, 2);
      put(host::fw::format_with(as<char>(call, 0), call.text_at(1), values));
      break;
    }
    case 0x125:
      put_pointer(fw_ws_new(i(0)));
      break;
    case 0x124: {
      GuestValues values(call, 2);
      host::fw::ws_format_with(as<WideString>(call, 0), call.text_at(1), values);
      break;
    }
    case 0x129:
      fw_ws_free(as<WideString>(call, 0));
      break;
    case 0x12E:
      put(fw_colour(i(0)));
      break;
    case 0x8188:
      put(fw_screen_w());
      break;
    case 0x8189:
      put(fw_screen_h());
      break;
    case 0x150:
      fw_draw_box(i(0), i(1), i(2), i(3), i(4), i(5), i(6), u(7), u(8));
      break;
    case 0x14C:
      fw_draw_text(as<const WideString>(call, 0), i(1), i(2), i(3), i(4), i(5), i(6), u(7), u(8));
      break;
    case 0x172:
      fw_repaint();
      break;
    case 0x4D:
      fw_timer(as<Timer>(call, 0), u(1), routine<TimerRoutine>(call, 2));
      break;
    case 0x4E:
      fw_timer_stop(as<Timer>(call, 0));
      break;
    case 0x99:
      fw_play_mem(i(0), call.block(1, u(2)), u(2), u(3), i(4), i(5));
      break;
    case 0x9A:
      fw_volume(i(0));
      break;
    case 0x107:
      put(fw_create_task(as<TaskDescriptor>(call, 0), call.pointer(1), i(2)));
      break;
    case 0x137:
      put(fw_create_screen(as<ScreenRecord>(call, 0)));
      break;
    case 0x171:
      fw_run_later(routine<LaterRoutine>(call, 0), i(1));
      break;
    default:
      return false;
  }
  return true;
}

}  // namespace host::emu
