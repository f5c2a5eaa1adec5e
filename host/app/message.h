// What plinkor says to its user: one line each, "plinkor: ..." on standard
// error, or on standard output for news that is no complaint. A message
// quotes names that come from outside (file names, option values, steps of
// a key script) and may hold any byte: every message is shown through
// printable(), so that no name can move the cursor, recolour or clear the
// terminal, or break the message into lines.
#pragma once

#include <string>
#include <string_view>

namespace host::app {

// `text` with every control character (C0, DEL and C1) and every byte that
// is no part of valid UTF-8 shown as \xNN; valid printable UTF-8 stays.
std::string printable(std::string_view text);

// "plinkor: MESSAGE" on standard error.
void say(std::string_view message);
// "plinkor: MESSAGE" on standard output, flushed.
void say_out(std::string_view message);
// say(message), then `status` back: the exit status the message ends with.
int complain(std::string_view message, int status);

}  // namespace host::app
