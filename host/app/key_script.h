// Key scripts (--keys): steps separated by ';' or new lines.
//   NAME or CODE [xN]   a key (names in key_map.h, codes 0-255), N times
//   wait T              emulated time runs for T (90s, 1500ms, 2m)
//   wait idle           until no run-later routine runs or waits
//   shot FILE           a screenshot
// A '#' starts a comment that runs to the end of its line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <variant>
#include <vector>

namespace host::app {

struct PressStep {
  int32_t code;
  int count;
  bool operator==(const PressStep&) const = default;
};
struct WaitStep {
  int64_t duration_us;
  bool operator==(const WaitStep&) const = default;
};
struct WaitIdleStep {
  bool operator==(const WaitIdleStep&) const = default;
};
struct ShotStep {
  std::filesystem::path file;
  bool operator==(const ShotStep&) const = default;
};
using Step = std::variant<PressStep, WaitStep, WaitIdleStep, ShotStep>;

// The steps of `text`; throws UsageError naming the step that is wrong.
std::vector<Step> parse_key_script(std::string_view text);

// The script an --keys argument names: the argument itself, or the content
// of FILE for "@FILE"; throws UsageError when FILE cannot be read or is no
// regular file of at most 1 MiB.
std::vector<Step> load_key_script(std::string_view argument);

}  // namespace host::app
