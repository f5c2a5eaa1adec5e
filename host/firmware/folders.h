// The host side of the folder search: the order in which entries are listed.
#pragma once

#include <string_view>

namespace host::fw {

// True when `a` comes before `b` as people sort names: letters without
// regard to case, runs of digits by their value ("track 2" before
// "track 10"); names equal that way fall back to their raw bytes, so the
// order is total and the same on every run.
bool natural_less(std::string_view a, std::string_view b);

}  // namespace host::fw
