// The trace's lines taken apart, for the tests, the fuzz targets and the
// soak that read them: "MS 0xNNN NAME ARG... [= RESULT]".
#pragma once

#include <cstdint>
#include <string_view>

namespace plinkor::test {

struct TraceLine {
  int64_t ms = 0;              // emulated milliseconds; 0 if unreadable
  std::string_view number;     // "0xNNN"
  std::string_view name;       // empty when the line has no name field
  std::string_view arguments;  // all after the name and its blank, result included
};

// The fields of `line`, which they point into.
TraceLine ParseTraceLine(std::string_view line);

// The NAME of a trace line.
std::string_view TraceName(std::string_view line);

}  // namespace plinkor::test
