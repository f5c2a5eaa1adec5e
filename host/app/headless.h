// A run without a window: emulated time, keys from the script.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/app/key_script.h"
#include "host/app/options.h"

namespace host::app {

// Runs the player on `track` (a handset path; none: no path, as the loader
// does without a file) after the host firmware has been booted. Returns the
// exit status of an ended run, 0; faults and usage errors are thrown.
// Without --max-time, a run whose script is done and whose player starts a
// track again says once that it will not end by itself, unless
// `repeat_told` says the user knows already.
int run_headless(const Options& options, const std::vector<Step>& script,
                 const std::optional<std::string>& track, bool repeat_told = false);

}  // namespace host::app
