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

struct WideString;

namespace host::fw {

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

// Writes one line when tracing.
void trace(uint32_t number, std::string_view name, std::initializer_list<TraceArg> args,
           std::optional<TraceArg> result = std::nullopt);

// The text of a wide string (UTF-8), as the trace and tests show it.
std::string wide_text(const WideString* ws);

}  // namespace host::fw
