/*
 * Turns the text of a key script, given inline or in a file named after '@', into the ordered list
 * of steps for a run to carry out. The text is cut into lines and then at semicolons, and each
 * trimmed piece becomes a wait, a shot or a key press. Nothing is pressed or waited for here. A
 * bad step throws UsageError out of the whole parse, so a caller gets the complete list or none.
 */
#include "host/app/key_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "host/app/key_map.h"
#include "host/app/options.h"

namespace host::app {
namespace {

// The most presses one step makes.
constexpr int kMostRepeats = 100000;

// The result is a view into `text`, so it is valid only as long as that text. Counting '\r' as
// blank lets files with CRLF line ends parse.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// from_chars stops at the first character that is no digit, so the check of `end` refuses "3x";
// empty or overflowing text comes back as an error.
std::optional<int> whole(std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::optional<int32_t> key_code(std::string_view key) {
  if (const HandsetKey* named = key_named(key)) return named->code;
  return whole(key, 0, 255);
}

// "down", "down x3", "60x3".
PressStep press_step(std::string_view step) {
  std::string_view key = step;
  int count = 1;
  // The last 'x' splits off a count only if a valid number follows: "60x3" gives key 60 three
  // times, while "exit" leaves "it" after its x and stays a key name.
  if (const auto x = step.rfind('x'); x != std::string_view::npos && x > 0) {
    const std::string_view times = step.substr(x + 1);
    if (const auto n = whole(times, 1, kMostRepeats)) {
      key = trimmed(step.substr(0, x));
      count = *n;
    } else if (!times.empty() && times.find_first_not_of("0123456789") == std::string_view::npos) {
      // Digits out of range, as in "down x0", are reported as a bad repeat instead of an unknown
      // key.
      throw UsageError("bad repeat 'x" + std::string(times) + "': a key is pressed x1 to x" +
                       std::to_string(kMostRepeats) + " times (down x3)");
    }
  }
  const auto code = key_code(key);
  if (!code) {
    throw UsageError("unknown key '" + std::string(key) +
                     "': a key name (see --help) or a code 0-255");
  }
  return {*code, count};
}

Step parse_step(std::string_view step) {
  // The blank belongs to the match, so a longer word that starts with "wait" goes on to the key
  // names.
  if (step.starts_with("wait ") || step == "wait") {
    const std::string_view what = trimmed(step.substr(4));
    if (what == "idle") return WaitIdleStep{};
    if (what.empty()) throw UsageError("'wait' needs a time (1500ms, 90s, 2m) or 'idle'");
    return WaitStep{parse_duration(what, "wait time")};
  }
  if (step.starts_with("shot ") || step == "shot") {
    const std::string_view file = trimmed(step.substr(4));
    if (file.empty()) throw UsageError("'shot' needs a file name");
    return ShotStep{std::filesystem::path(file)};
  }
  return press_step(step);
}

// A key script is a few lines typed by hand: anything far larger is no
// script, and reading it whole would only fill the memory.
constexpr std::uintmax_t kMaxScriptBytes = 1 << 20;

// Closes the descriptor on every way out, the throws included; a copy would close it twice.
struct FdCloser {
  explicit FdCloser(int descriptor) : fd(descriptor) {}
  int fd;
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void unreadable_script(const std::filesystem::path& file, std::string_view why) {
  throw UsageError("cannot read the key script " + file.string() + ": " + std::string(why));
}

// The text of a script FILE: a regular file of at most kMaxScriptBytes.
// Opened without blocking and then looked at through the open file, so a
// FIFO or a device never holds the run up, whatever the name stands for
// by the time it is opened.
std::string read_script_file(const std::filesystem::path& file) {
  const FdCloser in{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (in.fd < 0) unreadable_script(file, std::strerror(errno));
  struct stat info {};
  if (::fstat(in.fd, &info) != 0) unreadable_script(file, std::strerror(errno));
  // Checked before the size, since st_size tells the length of the content only for a regular
  // file.
  if (!S_ISREG(info.st_mode)) unreadable_script(file, "not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxScriptBytes) {
    unreadable_script(file, "larger than 1 MiB");
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  // One read may return less than asked for, so this goes on until the size seen by fstat is
  // reached.
  while (got < text.size()) {
    const ssize_t n = ::read(in.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) unreadable_script(file, std::strerror(errno));
    if (n == 0) break;  // it shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  // Drops the zero bytes left at the end when the file gave less than its size.
  text.resize(got);
  return text;
}

}  // namespace

std::vector<Step> parse_key_script(std::string_view text) {
  std::vector<Step> steps;
  std::size_t number = 0;
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    // The comment is cut off before the line is split, so a ';' behind '#' starts no step.
    line = line.substr(0, line.find('#'));
    std::size_t start = 0;
    while (start <= line.size()) {
      std::size_t end = line.find(';', start);
      if (end == std::string_view::npos) end = line.size();
      const std::string_view step = trimmed(line.substr(start, end - start));
      // Moved on before the empty check, or `continue` would look at the same piece for ever.
      start = end + 1;
      if (step.empty()) continue;
      // Counts non-empty steps across all lines: in "down;;up" the step "up" is number 2.
      ++number;
      try {
        steps.push_back(parse_step(step));
      } catch (const UsageError& error) {
        throw UsageError("key script step " + std::to_string(number) + " '" + std::string(step) +
                         "': " + error.what());
      }
    }
    line_start = line_end + 1;
  }
  return steps;
}

std::vector<Step> load_key_script(std::string_view argument) {
  if (!argument.starts_with("@")) return parse_key_script(argument);
  return parse_key_script(read_script_file(std::filesystem::path(argument.substr(1))));
}

}  // namespace host::app
