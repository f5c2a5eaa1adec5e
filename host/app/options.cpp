// Parsing by hand: every option is long, takes its values as the next
// arguments or one of them after '=', and may stand before or after TRACK.
#include "host/app/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "host/app/key_map.h"

namespace host::app {
namespace {

// The values an option takes (none, one or two), and what it does with them.
using Values = std::span<const std::string_view>;
using Apply = void (*)(Values values, Options& options);

// One row of kOptions, which serves both sides of the program: parse_options finds a row by its
// name, gathers the values and calls apply, while help_text prints name, shape and help. So a new
// option needs one row here and, usually, a field in Options.
struct OptionInfo {
  std::string_view name;
  // Only a count of exactly 1 allows the --name=value form; a switch (0) or a pair (2) written
  // with '=' is refused.
  int values;  // arguments it takes
  // Printed after the name in --help, and as what is missing in the "needs" error; empty for a
  // switch.
  std::string_view shape;
  std::string_view help;
  // A plain function pointer, so the lambdas in the table capture nothing. It runs as soon as its
  // option is read, and reports a bad value by throwing UsageError.
  Apply apply;
  // Its one value may be left out: it then takes the next argument only
  // when that ends with this (or its value after '=').
  std::string_view optional_suffix = {};
};

// A whole decimal number in [low, high], or nothing.
std::optional<int64_t> number(std::string_view text, int64_t low, int64_t high) {
  // from_chars takes a leading minus but no plus sign and no spaces, and it needs no terminating
  // zero, so a slice of an argument can be parsed in place.
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "12x" parses as 12 but stops at the x. Empty text and a
  // number too large for 64 bits come back as an error.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Splits at the first '=', so "1=a=b" maps drive 1 to the folder "a=b". Drive 3 lies within the
// range number() checks and has to be excluded by hand.
void parse_drive(Values values, Options& options) {
  const std::string_view value = values[0];
  const auto equals = value.find('=');
  const auto drive = number(value.substr(0, equals), 0, 4);
  // Without an '=' the substr above is the whole text, so a bare "2" parses as a good drive
  // number; only the npos test refuses it.
  if (equals == std::string_view::npos || !drive || *drive == 3) {
    throw UsageError("bad drive '" + std::string(value) +
                     "': expected N=DIR with N one of 0, 1, 2, 4");
  }
  const std::string_view dir = value.substr(equals + 1);
  if (dir.empty()) throw UsageError("bad drive '" + std::string(value) + "': no folder");
  // Assignment rather than insertion: when a drive is given twice, the later folder replaces the
  // earlier one.
  options.drives[static_cast<int>(*drive)] = std::filesystem::path(dir);
}

// "176x220" gives 176 and 220. The split is at the first lower-case x, so in "1x2x3" the height is
// "2x3", which number() refuses.
void parse_screen(Values values, Options& options) {
  const std::string_view value = values[0];
  const auto x = value.find('x');
  const auto w = number(value.substr(0, x), 1, 4096);
  // The npos guard matters: npos + 1 wraps to 0, so without it "200" would be read again as its
  // own height and pass as 200x200.
  const auto h = x == std::string_view::npos ? std::nullopt : number(value.substr(x + 1), 1, 4096);
  if (!w || !h) {
    throw UsageError("bad screen size '" + std::string(value) + "': expected WxH, each 1 to 4096");
  }
  options.screen_w = static_cast<int>(*w);
  options.screen_h = static_cast<int>(*h);
}

// The sizes an ARM926EJ-S's caches are built with, in KiB; 0 for none.
std::optional<uint32_t> cache_kib(std::string_view text) {
  const auto kib = number(text, 0, 128);
  if (!kib) return std::nullopt;
  const auto size = static_cast<uint32_t>(*kib);
  // size & (size - 1) clears the lowest set bit, which leaves zero only for a power of two: 16 &
  // 15 is 0, but 24 & 23 is 16. 1 and 2 are powers of two as well, hence the separate lower bound;
  // 0 skips both tests because it means no cache.
  if (size != 0 && (size < 4 || (size & (size - 1)) != 0)) return std::nullopt;
  return size;
}

// Both sizes must be given: "16" has no comma and "16," has an empty second part, and each is
// refused. "0,16" is valid.
void parse_image_cache(Values values, Options& options) {
  const std::string_view value = values[0];
  const auto comma = value.find(',');
  const auto instructions = cache_kib(value.substr(0, comma));
  const auto data =
      comma == std::string_view::npos ? std::nullopt : cache_kib(value.substr(comma + 1));
  if (!instructions || !data) {
    throw UsageError("bad cache sizes '" + std::string(value) +
                     "': expected I,D in KiB, each 0 (none), 4, 8, 16, 32, 64 or 128");
  }
  options.image_cache_kib = std::pair(*instructions, *data);
}

// 0 is a real setting here; an option that was not given leaves image_wait empty instead, so the
// two can be told apart.
void parse_memory_wait(Values values, Options& options) {
  const auto wait = number(values[0], 0, 1000);
  if (!wait) {
    throw UsageError("bad memory wait '" + std::string(values[0]) + "': expected 0 to 1000 cycles");
  }
  options.image_wait = static_cast<uint32_t>(*wait);
}

void parse_scale(Values values, Options& options) {
  const auto scale = number(values[0], 1, 16);
  if (!scale) throw UsageError("bad scale '" + std::string(values[0]) + "': expected 1 to 16");
  options.scale = static_cast<int>(*scale);
}

void parse_budget(Values values, Options& options) {
  // number() works in signed 64 bits, so that type's maximum is the limit although the field is
  // unsigned. The range starts at 1, so the cast below cannot change the value.
  const auto budget = number(values[0], 1, std::numeric_limits<int64_t>::max());
  if (!budget) {
    throw UsageError("bad --image-budget '" + std::string(values[0]) +
                     "': expected a whole number of instructions, 1 or more");
  }
  options.image_budget = static_cast<uint64_t>(*budget);
}

// A guest address, 0x and hex digits: where --image-at places the image.
void parse_image_at(Values values, Options& options) {
  const std::string_view text = values[0];
  uint32_t value = 0;
  // from_chars does not accept a 0x prefix even in base 16, so the prefix is checked here and
  // skipped below.
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  const char* end = text.data() + text.size();
  // Without the prefix this parses from the start, but the result is then discarded by the !hex
  // test. The unsigned 32-bit target refuses a minus sign and anything above 0xffffffff.
  const auto [stop, error] = std::from_chars(text.data() + (hex ? 2 : 0), end, value, 16);
  // For example, 0x00200000 passes, while 0x1800 is 6144, which leaves 2048 over a multiple of
  // 4096 and is refused.
  if (!hex || text.size() == 2 || error != std::errc{} || stop != end || value % 4096 != 0) {
    throw UsageError("bad load address '" + std::string(text) +
                     "': expected 0x and hex digits, a multiple of 0x1000");
  }
  options.image_at = value;
}

void parse_image_bss(Values values, Options& options) {
  const auto byte = number(values[0], 0, 255);
  if (!byte) throw UsageError("bad fill '" + std::string(values[0]) + "': expected 0 to 255");
  options.image_bss = static_cast<uint8_t>(*byte);
}

// Every option: its name, what it takes, its line of --help and what it does.
constexpr std::array<OptionInfo, 23> kOptions = {{
    {"image", 1, "[FILE.elf]",
     "run the player from the linked handset image FILE on an emulated ARM926EJ-S; without "
     "FILE, the one built or installed with plinkor",
     [](Values v, Options& o) {
       o.image = v.empty() ? std::filesystem::path() : std::filesystem::path(v[0]);
     },
     ".elf"},
    {"image-counts", 1, "FILE",
     "with --image: write the instructions the image executed and the cycles an ARM926EJ-S "
     "would take for them, per kind of call, as JSON",
     [](Values v, Options& o) { o.image_counts = v[0]; }},
    {"image-cache", 1, "I,D",
     "with --image-counts or --image-profile: the instruction and data cache sizes in KiB, 0 for "
     "none "
     "(default 16,16)",
     parse_image_cache},
    {"image-wait", 1, "N",
     "with --image-counts or --image-profile: cycles a memory read waits for its first word, "
     "each word then 2 more (default 10: a cache line fill takes 26)",
     parse_memory_wait},
    {"image-budget", 1, "N",
     "with --image: a call into the image that runs N instructions without returning or calling "
     "the firmware is a fault (default 1000000000)",
     parse_budget},
    {"image-coverage", 1, "FILE",
     "with --image: write per function of the image its instructions run / present",
     [](Values v, Options& o) { o.image_coverage = v[0]; }},
    {"image-profile", 1, "FILE",
     "with --image: write per function of the image the instructions it ran and the cycles an "
     "ARM926EJ-S would take for them, the most first (runs the cycle model as --image-counts)",
     [](Values v, Options& o) { o.image_profile = v[0]; }},
    {"image-check-alignment", 0, "",
     "with --image: end the run at a halfword or word access off its boundary, naming the "
     "instruction, as an ARM926EJ-S checking alignment (the emulator takes twice as long)",
     [](Values, Options& o) { o.image_check_alignment = true; }},
    {"image-at", 1, "ADDRESS",
     "with --image: place the image at ADDRESS (0x..., a multiple of 0x1000), not 0x00100000",
     parse_image_at},
    {"image-bss", 1, "BYTE",
     "with --image: fill the image's bss with BYTE, as a loader that does not clear it would "
     "leave it",
     parse_image_bss},
    {"drive", 1, "N=DIR", "map drive N (0, 1, 2 or 4) to the host folder DIR; repeatable",
     parse_drive},
    {"headless", 0, "", "no window, no sound device; emulated time",
     [](Values, Options& o) { o.headless = true; }},
    {"realtime", 0, "", "pace headless time to the wall clock (a window run always is)",
     [](Values, Options& o) { o.realtime = true; }},
    {"keys", 1, "SCRIPT", "key script (below); @FILE reads it from FILE",
     [](Values v, Options& o) { o.keys = std::string(v[0]); }},
    {"max-time", 1, "T", "end the run after T of emulated time (90s, 1500ms, 2m)",
     [](Values v, Options& o) { o.max_time_us = parse_duration(v[0], "--max-time"); }},
    {"audio-out", 1, "FILE", "write what the wave player plays as 16-bit PCM mono WAVE",
     [](Values v, Options& o) { o.audio_out = v[0]; }},
    {"screenshot", 1, "FILE", "PNG of the screen at the end of the run",
     [](Values v, Options& o) { o.screenshot = v[0]; }},
    {"trace", 1, "FILE", "one line per firmware service call",
     [](Values v, Options& o) { o.trace = v[0]; }},
    {"screen", 1, "WxH", "screen size, default 132x176", parse_screen},
    {"scale", 1, "N", "window zoom, 1 to 16; default the largest that fits the display",
     parse_scale},
    {"decode", 2, "FILE OUT", "write the samples the track source makes of FILE to OUT; exit",
     [](Values v, Options& o) {
       o.decode_in = v[0];
       o.decode_out = v[1];
     }},
    {"help", 0, "", "this text (also -h)", [](Values, Options& o) { o.help = true; }},
    {"version", 0, "", "the program's version", [](Values, Options& o) { o.version = true; }},
}};

// Matches the whole name, with no abbreviations. The pointer leads into the static table, so it
// stays valid; null means the name is unknown.
const OptionInfo* find_option(std::string_view name) {
  const auto* known = std::ranges::find(kOptions, name, &OptionInfo::name);
  return known == kOptions.end() ? nullptr : known;
}

}  // namespace

// `what` serves only the error message. Zero is accepted, while signs and fractions such as "1.5s"
// are not.
int64_t parse_duration(std::string_view text, std::string_view what) {
  struct Unit {
    std::string_view suffix;
    int64_t us;
  };
  // "ms" before "m" and "s", so that the longest suffix wins.
  static constexpr std::array<Unit, 3> kUnits = {{{"ms", 1000}, {"s", 1000000}, {"m", 60000000}}};
  // "1500ms" matches the first unit and gives 1500 * 1000 = 1500000. Tried against "s" first, it
  // would leave "1500m", which is no number.
  for (const Unit& unit : kUnits) {
    if (!text.ends_with(unit.suffix)) continue;
    // The upper bound is the largest count whose product still fits in 64 bits, so the
    // multiplication below cannot overflow; for minutes it is 153722867280.
    const auto count = number(text.substr(0, text.size() - unit.suffix.size()), 0,
                              std::numeric_limits<int64_t>::max() / unit.us);
    if (count) return *count * unit.us;
    break;
  }
  throw UsageError("bad " + std::string(what) + " '" + std::string(text) +
                   "': expected a whole number with ms, s or m (1500ms, 90s, 2m)");
}

// One pass from left to right. Each option is applied when it is met, so a repeated single-value
// option keeps its last value, and the first mistake ends the parse by exception with no partial
// Options returned.
Options parse_options(std::span<const char* const> args) {
  Options options;
  bool only_tracks = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone "-" and an empty argument count as tracks, and after "--" so does everything, which
    // lets a track's name start with a dash.
    if (only_tracks || !arg.starts_with("-") || arg == "-") {
      if (options.track) {
        throw UsageError("more than one track: '" + *options.track + "' and '" + std::string(arg) +
                         "'");
      }
      options.track = std::string(arg);
      continue;
    }
    if (arg == "--") {
      only_tracks = true;
      continue;
    }
    // The one short option: what a user types first to ask for help.
    if (arg == "-h") {
      options.help = true;
      continue;
    }
    // A single dash is stripped too, but only so the lookup can run: "-keys" finds its row and is
    // still refused by the test for "--" below.
    const std::string_view body = arg.substr(arg.starts_with("--") ? 2 : 1);
    // Only the first '=' separates name from value, so "--drive=1=/music" passes "1=/music" on to
    // parse_drive.
    const auto equals = body.find('=');
    const OptionInfo* known = find_option(body.substr(0, equals));
    if (!known || !arg.starts_with("--")) {
      throw UsageError("unknown option '" + std::string(arg) + "' (see --help)");
    }
    // These are views of the caller's arguments; an apply function has to copy what it keeps, as
    // the strings and paths in Options do.
    std::vector<std::string_view> values;
    if (equals != std::string_view::npos) {
      if (known->values != 1) {
        throw UsageError("option --" + std::string(known->name) + " takes no value after '='");
      }
      // "--keys=" adds an empty value, which still counts as given, so the next argument is not
      // taken in its place.
      values.push_back(body.substr(equals + 1));
    }
    // True when the value is left out. In "--image song.mp3" the next argument does not end in
    // .elf, so --image gets no value and song.mp3 becomes the track on the next turn; "--image
    // a.elf" takes the file. A value after '=' is used whatever its ending.
    const bool optional =
        !known->optional_suffix.empty() && values.empty() &&
        (i + 1 >= args.size() || !std::string_view(args[i + 1]).ends_with(known->optional_suffix));
    while (!optional && values.size() < static_cast<std::size_t>(known->values)) {
      // Advancing the outer loop's index consumes the argument, so it is not read again as an
      // option or track. Values are taken as they stand, even when they start with a dash.
      if (++i >= args.size()) {
        throw UsageError("option --" + std::string(known->name) + " needs " +
                         std::string(known->shape));
      }
      values.emplace_back(args[i]);
    }
    known->apply(values, options);
  }
  return options;
}

// Builds the option and key lists from the same tables the program uses, so a row added to
// kOptions appears here by itself, in table order.
std::string help_text() {
  std::string text =
      "usage: plinkor [OPTIONS] [TRACK]\n"
      "Plays TRACK, an MP3 file given as a host path or as a handset path such as\n"
      "0:\\Music\\a.mp3. Without TRACK it plays the saved playlist from its first entry.\n"
      "\nOptions:\n";
  for (const OptionInfo& known : kOptions) {
    std::string left = "  --" + std::string(known.name);
    if (!known.shape.empty()) left += " " + std::string(known.shape);
    // Pads to column 24, or to two spaces past a longer name: "  --scale N" grows from 11 to 24
    // characters, "  --image-check-alignment" from 25 to 27. The maximum also ensures that resize
    // never cuts text off.
    left.resize(std::max<std::size_t>(left.size() + 2, 24), ' ');
    text += left + std::string(known.help) + "\n";
  }
  text +=
      "\nKey script: steps separated by ';' or new lines, '#' starts a comment.\n"
      "  KEY [xN]     a key name or a code 0-255, N times\n"
      "  wait T       let emulated time run for T\n"
      "  wait idle    wait until no run-later routine (a rip) runs\n"
      "  shot FILE    save a screenshot\n"
      "In a window the steps run beside the keyboard, and time is the wall clock's.\n"
      "\nKeys: the name (code) a key script gives, and the key of the window:\n";
  for (const HandsetKey& key : kHandsetKeys) {
    std::string left = "  " + std::string(key.name) + " (" + std::to_string(key.code) + ")";
    // The same padding as for the options, with a narrower column of 20.
    left.resize(std::max<std::size_t>(left.size() + 2, 20), ' ');
    text += left + std::string(key.label) + "\n";
  }
  text += "  " + std::string(kScreenshotKey) +
          " in the window saves a screenshot (plinkor-N.png in the current folder).\n"
          "Window keys held down repeat. Closing the window closes the player's screen as at\n"
          "power-off, so the settings are saved. Without a display plinkor runs headless\n"
          "in real time; without a sound device it plays silently.\n"
          "\nExit status: 0 the run ended, 1 a fault of the player, 2 a usage error, 3 an\n"
          "output that cannot be written, 4 the display gone, 5 a headless run whose start\n"
          "track held no frame that plays, 128+N signal N (the screen is closed as at\n"
          "power-off first, so the settings are saved).\n";
  return text;
}

}  // namespace host::app
