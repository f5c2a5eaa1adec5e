// The firmware services of firmware/services.h and the traps, taking their
// arguments from the call as the handset's calling convention places them
// (r0-r3, then the stack; a variadic format's values follow its format in
// the same way). Services run as the built-in player's calls do, so the
// trace, the checks and the accounting are the same.
#include "host/emu/services.h"

#include <array>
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

template <typename T>
T* as(ServiceCall& call, int index) {
  return static_cast<T*>(call.pointer(index));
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

// The kinds of argument of the table, each taking argument `index` of the
// call as the service's parameter type `Param`.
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
// A pointer the service reads or writes as the pointed-to record.
struct Pointer {
  template <typename Param>
  static Param take(ServiceCall& call, int index) {
    return static_cast<Param>(call.pointer(index));
  }
};
using ErrorWord = Pointer;
using Record = Pointer;
using HeapBlock = Pointer;
using WideIn = Pointer;
using WideOut = Pointer;
using Buffer = Pointer;
template <int SizeIndex>
struct Bytes {
  template <typename Param>
  static Param take(ServiceCall& call, int index) {
    return static_cast<Param>(call.block(index, call.word(SizeIndex)));
  }
};
template <std::size_t Size>
struct Sized : Pointer {};
// A routine of the image, as a host pointer into its code: never called
// natively, the emulator turns it back into a guest address.
struct Routine {
  template <typename Param>
  static Param take(ServiceCall& call, int index) {
    return reinterpret_cast<Param>(call.pointer(index));
  }
};
// The rest of the words, read as the format asks for them.
struct Values {
  template <typename Param>
  static GuestValues take(ServiceCall& call, int index) {
    return GuestValues(call, index);
  }
};

// The host function that serves a service: its own, or for a variadic one
// the function that takes the values from a FormatValues.
template <auto Function>
struct Served {
  static constexpr auto function = Function;
};
template <>
struct Served<&fw_format> {
  static constexpr auto function = &host::fw::format_with;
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
      call.result(static_cast<uint32_t>(host_release(call.pointer(0))));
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
