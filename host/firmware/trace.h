// The trace: one line per firmware service call,
//   MS 0xNNN NAME ARG... [= RESULT]
// with integers in decimal, texts in double quotes with C escapes, wide
// strings as their text and blocks as @ID.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "firmware/services.h"

struct WideString;

namespace host::fw {

// The firmware's services by their names in the table.
enum class Service : uint32_t {
#define PLINKOR_SERVICE_NUMBER(number, name, ...) name = number,
  PLINKOR_SERVICES(PLINKOR_SERVICE_NUMBER)
#undef PLINKOR_SERVICE_NUMBER
};

// The service's name as the trace shows it.
constexpr std::string_view service_name(Service service) {
  switch (service) {
#define PLINKOR_SERVICE_NAME(number, name, ...) \
  case Service::name:                           \
    return #name;
    PLINKOR_SERVICES(PLINKOR_SERVICE_NAME)
#undef PLINKOR_SERVICE_NAME
  }
  return "?";
}

// "NAME (0xNNN)", as a fault names the service.
constexpr const char* service_label(Service service) {
  switch (service) {
#define PLINKOR_SERVICE_LABEL(number, name, ...) \
  case Service::name:                            \
    return #name " (" #number ")";
    PLINKOR_SERVICES(PLINKOR_SERVICE_LABEL)
#undef PLINKOR_SERVICE_LABEL
  }
  return "?";
}

struct Text {
  const char* text;  // null shows as 0
};
struct Wide {
  const WideString* ws;
};
struct Ptr {
  const void* p;
};
using TraceArg = std::variant<int64_t, Text, Wide, Ptr>;

// Where the lines go; an empty sink turns tracing off (the default).
void set_trace_sink(std::function<void(std::string_view line)> sink);
bool tracing();

// Tests: called on the calling thread after each line has gone to the sink,
// outside the trace's lock, so that it may hold that thread (a rip at a
// chosen service call) while the other threads go on calling services.
// Lines are made for it only while a sink is set.
void set_trace_hold(std::function<void(std::string_view line)> hold);

// Writes one line when tracing: the service's call, under its own name.
void trace(Service service, std::initializer_list<TraceArg> args,
           std::optional<TraceArg> result = std::nullopt);
// Writes one line when tracing: a step of the kernel's that `service` set
// going, under a name of its own (screen.paint after a repaint).
void trace_event(Service service, std::string_view event, std::initializer_list<TraceArg> args);

// The text of a wide string (UTF-8), as the trace and tests show it.
std::string wide_text(const WideString* ws);

}  // namespace host::fw
