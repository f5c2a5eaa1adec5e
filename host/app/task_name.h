// The name the program gives its task: the window shows it as its title.
#pragma once

#include <string>

namespace host::app {

// The text of the task-name header in the descriptor the program created
// its task from (UTF-8); empty before the task exists, after it has ended,
// and while the program has not named it.
std::string task_name();

}  // namespace host::app
