/*
 * Splits trace lines at single blanks into views, without copying, and builds the searches on
 * that: by name, by order of names, and for the closing time. The views lead into the caller's
 * line, which must outlive them. Making two traces comparable works on whole lines with regular
 * expressions instead.
 */
#include "tests/support/trace_line.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <regex>

namespace plinkor::test {
namespace {

// The word at the start of `rest`, which then begins after its blank.
std::string_view NextWord(std::string_view& rest) {
  const auto blank = rest.find(' ');
  const std::string_view word = rest.substr(0, blank);
  // Without a blank the word is all that was left and `rest` becomes empty, so later fields of a
  // short line come out empty.
  rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  return word;
}

}  // namespace

TraceLine ParseTraceLine(std::string_view line) {
  TraceLine parsed;
  std::string_view rest = line;
  const std::string_view ms = NextWord(rest);
  // Text that is not a number leaves parsed.ms at its initial 0.
  std::from_chars(ms.data(), ms.data() + ms.size(), parsed.ms);
  parsed.number = NextWord(rest);
  parsed.name = NextWord(rest);
  parsed.arguments = rest;
  return parsed;
}

std::string_view TraceName(std::string_view line) {
  return ParseTraceLine(line).name;
}

std::vector<std::string> ReadTraceFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::optional<int64_t> CloseTimeMs(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const TraceLine parsed = ParseTraceLine(line);
    if (parsed.name == "screen.close") return parsed.ms;
  }
  return std::nullopt;
}

bool NamesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& names) {
  auto at = lines.begin();
  for (const std::string& name : names) {
    at = std::find_if(at, lines.end(),
                      [&](const std::string& line) { return TraceName(line) == name; });
    if (at == lines.end()) return false;
    // Steps past the match, so a name listed twice needs two separate lines.
    ++at;
  }
  return true;
}

std::vector<std::string> ComparableAcrossBuilds(std::vector<std::string> lines) {
  static const std::regex create_screen(R"(0x137 create_screen (@\d+))");
  std::smatch found;
  std::string screen;
  for (const std::string& line : lines) {
    // The last create_screen line wins if there are several.
    if (std::regex_search(line, found, create_screen)) screen = found[1];
  }
  if (screen.empty()) return lines;
  // The end anchor keeps a handle such as @5 from matching @52. For @5, "0x14 alloc 96 = @5"
  // becomes "0x14 alloc SCREEN = @5".
  const std::regex alloc("0x14 alloc \\d+ = " + screen + "$");
  const std::regex zero("0x11D zero " + screen + " \\d+$");
  for (std::string& line : lines) {
    line = std::regex_replace(line, alloc, "0x14 alloc SCREEN = " + screen);
    line = std::regex_replace(line, zero, "0x11D zero " + screen + " SCREEN");
  }
  return lines;
}

}  // namespace plinkor::test
