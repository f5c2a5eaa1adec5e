// The trace's lines taken apart, for the tests, the fuzz targets and the
// soak that read them: "MS 0xNNN NAME ARG... [= RESULT]".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The lines of a trace file (--trace FILE); none when it cannot be read.
std::vector<std::string> ReadTraceFile(const std::filesystem::path& file);

// The emulated milliseconds at which the screen closed (the first
// screen.close line of `lines`); nothing when it never closed.
std::optional<int64_t> CloseTimeMs(const std::vector<std::string>& lines);

// True when lines named `names` occur in `lines` in this order, other lines
// between them allowed.
bool NamesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& names);

// A trace with the one thing that differs between the built-in player and
// the handset image of the same source made alike: the size of the screen
// record, whose pointer words are 64 bits wide on this host and 32 on the
// handset.
std::vector<std::string> ComparableAcrossBuilds(std::vector<std::string> lines);

}  // namespace plinkor::test
