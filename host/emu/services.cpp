// The firmware services of firmware/services.h and the traps, taking their
// arguments from the call as the handset's calling convention places them
// (r0-r3, then the stack; a variadic format's values follow its format in
// the same way). Services run as the built-in player's calls do, so the
// trace, the checks and the accounting are the same.
#include "host/emu/services.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "firmware/display.h"
#include "firmware/files.h"
#include "firmware/folders.h"
#include "firmware/memory.h"
#include "firmware/services.h"
#include "firmware/sound.h"
#include "firmware/tasks.h"
#include "firmware/text.h"
#include "firmware/timer.h"
#include "host/firmware/fault.h"
#include "host/firmware/text.h"

namespace host::emu {
namespace {

// The values of a variadic format, from argument `first` on.
class GuestValues : public host::fw::FormatValues {
 public:
  GuestValues(ServiceCall& call, int first) : call_(&call), next_(first) {}
  uint32_t word() override { return call_->word(next_++); }
  const char* text() override { return call_->text_at(next_++); }

 private:
  ServiceCall* call_;
  int next_;
};

// The size of a record of the firmware's in the handset's layout: each
// record a service takes says it here.
template <typename T>
constexpr uint32_t kGuestSize = 0;
template <>
constexpr uint32_t kGuestSize<FolderEntry> = sizeof(FolderEntry);
template <>
constexpr uint32_t kGuestSize<Timer> = sizeof(Timer);
template <>
constexpr uint32_t kGuestSize<TaskDescriptor> = kDescriptorBytes;
template <>
constexpr uint32_t kGuestSize<ScreenRecord> = kScreenRecordBytes;
// Their alignment there: words, but for the folder record's bytes.
template <typename T>
constexpr uint32_t kGuestAlignment = 4;
template <>
constexpr uint32_t kGuestAlignment<FolderEntry> = 1;

// A wide string holds at most this many characters (its length is 16 bits).
constexpr uint32_t kMaxWideLength = 0xFFFF;

// The wide string at `address`: its header and, behind its body pointer,
// the length word and the characters a reader takes (up to the length, or
// the capacity if less) or, for a writer, the whole capacity.
WideString* wide_string(ServiceCall& call, uint32_t address, bool writes) {
  uint8_t* header = call.span(address, kWideStringBytes, sizeof(uint32_t));
  if (!header) return nullptr;
  uint32_t words[kWideStringBytes / 4];
  std::memcpy(words, header, sizeof words);
  const uint32_t body = words[0];
  const uint32_t capacity = std::min(words[4], kMaxWideLength);
  if (body != 0) {
    uint32_t characters = capacity;
    if (!writes) {
      uint16_t length = 0;
      std::memcpy(&length, call.span(body, sizeof length, sizeof length), sizeof length);
      characters = std::min<uint32_t>(length, capacity);
    }
    call.span(body, (characters + 1) * uint32_t{sizeof(uint16_t)}, sizeof(uint16_t));
  }
  return reinterpret_cast<WideString*>(header);
}

// The kinds of argument of the table, each taking argument `index` of the
// call as the service's parameter type `Param`, with every byte the
// service will touch found inside guest memory first.
struct Word {
  template <typename Param>
  static Param take(ServiceCall& call, int index) {
    return static_cast<Param>(call.word(index));
  }
};
struct Text {
  template <typename Param>
  static Param take(ServiceCall& call, int index) {
    return call.text_at(index);
  }
};
template <uint32_t Size, uint32_t Alignment = 1>
struct Sized {
  template <typename Param>
  static Param take(ServiceCall& call, int index) {
    return reinterpret_cast<Param>(call.block(index, Size, Alignment));
  }
};
using ErrorWord = Sized<sizeof(int32_t), sizeof(int32_t)>;
// The release looks the block up by its address, and faults for one it
// does not hold, so only the address itself must be the guest's.
using HeapBlock = Sized<1>;
// The firmware never runs a routine natively: it hands the address back
// to the emulator, which fetches the code as the processor does.
using Routine = Sized<4>;
struct Record {
  template <typename Param>
  static Param take(ServiceCall& call, int index) {
    using Type = std::remove_cv_t<std::remove_pointer_t<Param>>;
    static_assert(kGuestSize<Type> > 0, "a record with no handset size");
    return reinterpret_cast<Param>(call.block(index, kGuestSize<Type>, kGuestAlignment<Type>));
  }
};
template <int SizeIndex>
struct Bytes {
  template <typename Param>
  static Param take(ServiceCall& call, int index) {
    return reinterpret_cast<Param>(call.block(index, call.word(SizeIndex)));
  }
};
struct WideIn {
  template <typename Param>
  static Param take(ServiceCall& call, int index) {
    return wide_string(call, call.word(index), false);
  }
};
struct WideOut {
  template <typename Param>
  static Param take(ServiceCall& call, int index) {
    return wide_string(call, call.word(index), true);
  }
};
// fw_format's buffer, whose extent is known once the format has been
// made: format_in_guest checks it then.
struct GuestBuffer {
  ServiceCall* call;
  uint32_t address;
};
struct Buffer {
  template <typename Param>
  static GuestBuffer take(ServiceCall& call, int index) {
    return {&call, call.word(index)};
  }
};
// The rest of the words, read as the format asks for them.
struct Values {
  template <typename Param>
  static GuestValues take(ServiceCall& call, int index) {
    return GuestValues(call, index);
  }
};

// fw_format into a guest buffer: the text is made once to learn its size,
// which must fit where the buffer lies, and then again by the service.
int32_t format_in_guest(GuestBuffer buffer, const char* format, GuestValues& values) {
  GuestValues measure = values;
  const std::size_t size = host::fw::formatted_size(format, measure);
  auto* out = reinterpret_cast<char*>(buffer.call->span(
      buffer.address, static_cast<uint32_t>(std::min<std::size_t>(size + 1, UINT32_MAX))));
  return host::fw::format_with(out, format, values);
}

// The host function that serves a service: its own, or for a variadic one
// the function that takes the values from a FormatValues.
template <auto Function>
struct Served {
  static constexpr auto function = Function;
};
template <>
struct Served<&fw_format> {
  static constexpr auto function = &format_in_guest;
};
template <>
struct Served<&fw_ws_format> {
  static constexpr auto function = &host::fw::ws_format_with;
};

template <typename Function>
struct Signature;
template <typename Result_, typename... Params>
struct Signature<Result_ (*)(Params...)> {
  using Result = Result_;
  using Parameters = std::tuple<Params...>;
};

// What fw_free_routine handed out last: the trap calls it for the image.
ReleaseRoutine host_release = nullptr;

void serve_trap(Trap trap, ServiceCall& call) {
  switch (trap) {
    case Trap::kReleaseRoutine:
      if (!host_release)
        host::fw::fault("the image called the release routine before asking for it");
      call.result(static_cast<uint32_t>(host_release(call.block(0, 1))));
      return;
    case Trap::kCount:
      break;
  }
}

// The service's result into r0: a number as it stands, a pointer as its
// guest address, the release routine as the trap that calls it.
template <typename Result>
void give(ServiceCall& call, Result result, uint32_t release_routine) {
  if constexpr (std::is_same_v<Result, ReleaseRoutine>) {
    host_release = result;
    call.result(release_routine);
  } else if constexpr (std::is_pointer_v<Result>) {
    call.result(call.address(result));
  } else {
    call.result(static_cast<uint32_t>(result));
  }
}

// Runs the service `Function` with the call's arguments, taken as `Kinds`
// say, all of them before the service runs.
template <auto Function, typename... Kinds>
void invoke(ServiceCall& call, uint32_t release_routine) {
  constexpr auto served = Served<Function>::function;
  using S = Signature<std::remove_cvref_t<decltype(served)>>;
  using Parameters = typename S::Parameters;
  static_assert(sizeof...(Kinds) == std::tuple_size_v<Parameters>,
                "the table's arguments do not match the service's declaration");
  const auto run = [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::tuple arguments{
        Kinds::template take<std::tuple_element_t<I, Parameters>>(call, static_cast<int>(I))...};
    if constexpr (std::is_void_v<typename S::Result>) {
      std::apply(served, arguments);
    } else {
      give(call, std::apply(served, arguments), release_routine);
    }
  };
  run(std::index_sequence_for<Kinds...>{});
}

}  // namespace

bool serve(uint32_t number, ServiceCall& call, uint32_t release_routine) {
  if (number >= kTrapBase && number < kTrapBase + static_cast<uint32_t>(Trap::kCount)) {
    serve_trap(static_cast<Trap>(number - kTrapBase), call);
    return true;
  }
  switch (number) {
#define PLINKOR_SERVE(number, name, ...)                                  \
  case number:                                                            \
    invoke<&fw_##name __VA_OPT__(, ) __VA_ARGS__>(call, release_routine); \
    return true;
    PLINKOR_SERVICES(PLINKOR_SERVE)
#undef PLINKOR_SERVE
  }
  return false;
}

}  // namespace host::emu
