// Where plinkor finds the modules it loads only for the runs that need them
// (the window, the handset image's machine).
#pragma once

#include <filesystem>
#include <string_view>

namespace host::app {

// The module file `name` beside the program (the build tree), else where the
// install puts it: PLINKOR_MODULE_DIR, relative to the program's folder.
// Throws std::runtime_error, naming the module as `what` ("the window
// module"), when the program's own path cannot be read.
std::filesystem::path module_path(std::string_view name, std::string_view what);

// The handset image that comes with plinkor: in the build tree (the modules
// beside the program) the one `make arm-check` links, BUILD/arm/Plinkor.elf;
// else the installed one, in PLINKOR_DATA_DIR relative to the program's
// folder. Throws UsageError, naming where it looked, when there is none.
std::filesystem::path bundled_image();

// Loads the module file `name` (see module_path) and returns its entry point
// `symbol`. The module stays loaded to the end of the process: threads and
// libraries behind it may outlive the run that loaded it. Throws
// std::runtime_error naming the module as `what` when it cannot be loaded or
// has no such entry point.
void* load_module_entry(std::string_view name, std::string_view what, const char* symbol);

}  // namespace host::app
