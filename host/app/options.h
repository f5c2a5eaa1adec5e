// plinkor's command line: the options of "plinkor [OPTIONS] [TRACK]".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "host/app/message.h"

#include "host/emu/module.h"

namespace host::app {

// A mistake on the command line or in a key script: one line on stderr and
// exit status 2. The message is made printable as it is built (printable()):
// a byte of the user's text that is no character, a NUL above all, would
// otherwise cut it short or reach the terminal.
struct UsageError : std::runtime_error {
  explicit UsageError(std::string_view message) : std::runtime_error(printable(message)) {}
};

struct Options {
  std::map<int, std::filesystem::path> drives;  // --drive, over the defaults
  bool headless = false;
  bool realtime = false;
  std::optional<std::string> keys;  // --keys as given (@FILE not yet read)
  std::optional<int64_t> max_time_us;
  std::filesystem::path audio_out;
  std::filesystem::path screenshot;
  std::filesystem::path trace;
  std::optional<std::filesystem::path> image;  // --image: run this handset image instead
  std::filesystem::path image_counts;
  // --image-cache I,D and --image-wait N: the processor the counts'
  // cycles are of.
  std::optional<std::pair<uint32_t, uint32_t>> image_cache_kib;
  std::optional<uint32_t> image_wait;
  // --image-budget: the instructions a call into the image may run without
  // returning or calling the firmware.
  uint64_t image_budget = host::emu::kDefaultBudget;
  std::optional<uint32_t> image_at;  // --image-at: the image's load address
  std::optional<uint8_t> image_bss;  // --image-bss: what the loader leaves in its bss
  std::filesystem::path image_coverage;
  std::filesystem::path image_profile;
  bool image_check_alignment = false;
  int screen_w = 132;
  int screen_h = 176;
  std::optional<int> scale;  // --scale; nothing: the largest zoom that fits the display
  std::optional<std::filesystem::path> decode_in;
  std::filesystem::path decode_out;
  bool help = false;
  bool version = false;
  std::optional<std::string> track;
};

// Parses the arguments after the program's name; throws UsageError.
Options parse_options(std::span<const char* const> args);

// "90s", "1500ms", "2m" in microseconds; throws UsageError naming `what`.
int64_t parse_duration(std::string_view text, std::string_view what);

// What --help prints: every option, the key names and the window's keys.
std::string help_text();

}  // namespace host::app
