// plinkor [OPTIONS] [TRACK]: the player on the host firmware.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <variant>
#include <vector>

#include "host/app/decode.h"
#include "host/app/drives.h"
#include "host/app/headless.h"
#include "host/app/image_module.h"
#include "host/app/key_script.h"
#include "host/app/lost_saves.h"
#include "host/app/message.h"
#include "host/app/module_path.h"
#include "host/app/options.h"
#include "host/app/output_names.h"
#include "host/app/run_end.h"
#include "host/app/saved_settings.h"
#include "host/app/signals.h"
#include "host/app/track_check.h"
#include "host/app/window_module.h"
#include "host/firmware/fault.h"
#include "host/firmware/files.h"
#include "host/firmware/firmware.h"
#include "host/firmware/kernel.h"
#include "host/firmware/output_file.h"
#include "host/firmware/sound.h"
#include "host/firmware/trace.h"

namespace {

using host::app::complain;
using host::app::UsageError;

// The trace file. A write that fails (a full disk, a reader at the far end
// of a pipe gone) ends the run as a lost output; later lines are dropped.
// The sink runs under the trace's lock, from either thread.
class TraceFile {
 public:
  // Throws OutputRefused for a name the trace may not take; a file that
  // cannot be opened is a lost output, asked for as a stop.
  explicit TraceFile(const std::filesystem::path& name) : name_(name) {
    int fd = -1;
    try {
      fd = host::fw::open_output(name, "the trace");
    } catch (const std::system_error& error) {
      errno = error.code().value();
      lose();
      return;
    }
    file_.reset(::fdopen(fd, "wb"));
    if (!file_) {
      ::close(fd);
      lose();
    }
  }
  void write(std::string_view line) {
    if (lost_) return;
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size() ||
        std::fputc('\n', file_.get()) == EOF) {
      lose();
    }
  }
  // What is still buffered, out before the run counts as ended.
  void flush() {
    if (lost_) return;
    errno = 0;
    if (std::fflush(file_.get()) != 0) lose();
  }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  void lose() {
    lost_ = true;
    host::fw::request_stop(host::fw::Stop(
        host::fw::StopCause::output, "cannot write the trace " + name_.string() + ": " +
                                         (errno != 0 ? std::strerror(errno) : "write failed")));
  }

  std::filesystem::path name_;
  std::unique_ptr<std::FILE, Closer> file_;
  bool lost_ = false;
};

// The trace and the audio capture, open for one run and closed after it,
// also when it faults. One that cannot be opened is a lost output, as one
// that fails later is.
class Outputs {
 public:
  explicit Outputs(const host::app::Options& options) {
    if (!options.trace.empty()) {
      trace_ = std::make_shared<TraceFile>(options.trace);
      host::fw::rethrow_stop();
      host::fw::set_trace_sink([trace = trace_](std::string_view line) { trace->write(line); });
    }
    if (!options.audio_out.empty()) host::fw::set_audio_out(options.audio_out);
  }
  ~Outputs() {
    // A run cut short by a fault may have left a routine running in the
    // run-later process: it ends before the outputs it writes to go.
    host::fw::reset_kernel({});
    host::fw::set_trace_sink({});
    host::fw::set_audio_out({});
  }
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  // After a run that ended: a trace line that cannot be written now is
  // lost as well.
  void flush() {
    if (!trace_) return;
    trace_->flush();
    host::fw::rethrow_stop();
  }

 private:
  std::shared_ptr<TraceFile> trace_;
};

// The files of the player's that no output may take: the settings file and
// the new version saved beside it, and, in a run that takes keys (a window,
// a key script), the rip of the start track or of a saved playlist entry.
std::vector<host::app::NamedFile> kept_files(const host::app::Options& options,
                                             const host::fw::Config& config,
                                             const host::app::SavedSettings& saved,
                                             const std::string& track) {
  const std::filesystem::path zbin = config.drives.at(0) / "Zbin";
  std::vector<host::app::NamedFile> kept = {
      {zbin / "Plinkor.dat", "it is the settings file"},
      {zbin / "Plinkor.new", "the settings are saved through it"},
  };
  if (options.headless && !options.keys) return kept;
  const auto rip_of = [&](const std::string& path, const std::string& why) {
    if (const auto file = host::fw::host_path(path)) kept.push_back({file->string() + ".wav", why});
  };
  rip_of(track, "a rip of the track would replace it");
  for (const std::string& path : saved.entries) {
    rip_of(path, "a rip of " + path + " of the saved playlist would replace it");
  }
  return kept;
}

// No output may be written over the track, through a link to a file or
// into a file with a second name, nor over the player's own files or
// another output: every output is checked before the player starts, so
// that a name none may take costs nothing.
void check_outputs(const host::app::Options& options, const std::vector<host::app::Step>& script,
                   const std::vector<host::app::NamedFile>& kept, const std::string& track) {
  if (const auto file = host::fw::host_path(track)) host::fw::protect_input(*file);
  if (options.image) host::fw::protect_input(*options.image);
  std::vector<host::app::NamedFile> outputs;
  if (!options.trace.empty()) outputs.push_back({options.trace, "the trace"});
  if (!options.audio_out.empty()) outputs.push_back({options.audio_out, "the audio capture"});
  if (!options.screenshot.empty()) outputs.push_back({options.screenshot, "the screenshot"});
  for (const host::app::Step& step : script) {
    if (const auto* shot = std::get_if<host::app::ShotStep>(&step)) {
      outputs.push_back({shot->file, "the screenshot"});
    }
  }
  if (!options.image_counts.empty()) outputs.push_back({options.image_counts, "the image counts"});
  if (!options.image_coverage.empty()) {
    outputs.push_back({options.image_coverage, "the image coverage"});
  }
  if (!options.image_profile.empty()) {
    outputs.push_back({options.image_profile, "the image profile"});
  }
  for (const host::app::NamedFile& output : outputs)
    host::fw::check_output(output.path, output.what);
  host::app::check_output_names(outputs, kept, options.audio_out);
}

// A settings file cut short (a save killed by an older plinkor) would load
// a count of entries it does not hold, and the player would save them as
// empty entries: it is kept aside under a name of its own, and the run
// starts from the defaults.
void set_aside_cut_short(const host::fw::Config& config, host::app::SavedSettings& saved) {
  if (!saved.cut_short) return;
  const std::filesystem::path file = config.drives.at(0) / "Zbin" / "Plinkor.dat";
  std::filesystem::path kept = file.string() + ".damaged";
  for (int n = 2; std::filesystem::exists(kept); ++n) {
    kept = file.string() + ".damaged-" + std::to_string(n);
  }
  std::error_code error;
  std::filesystem::rename(file, kept, error);
  if (error) {
    throw UsageError("the settings file " + file.string() +
                     " is cut short and cannot be put aside (" + error.message() +
                     "): move it away to start from the defaults");
  }
  host::app::say("the settings file " + file.string() + " was cut short: kept as " +
                 kept.filename().string() + " beside it; this run starts from the defaults");
  saved.repeat = false;
}

struct OwnNamesDropped {
  OwnNamesDropped() = default;
  OwnNamesDropped(const OwnNamesDropped&) = delete;
  OwnNamesDropped& operator=(const OwnNamesDropped&) = delete;
  ~OwnNamesDropped() { host::fw::drop_own_names(); }
};

// The cycle model runs only for the counts: it slows the emulator down.
host::emu::ImageCounting image_counting(const host::app::Options& options) {
  host::emu::ImageCounting counting;
  counting.cycles = !options.image_counts.empty() || !options.image_profile.empty();
  if (options.image_cache_kib) {
    std::tie(counting.icache_kib, counting.dcache_kib) = *options.image_cache_kib;
  }
  counting.memory_wait = options.image_wait.value_or(counting.memory_wait);
  counting.budget = options.image_budget;
  return counting;
}

// What the image executed (--image-counts, --image-coverage,
// --image-profile: `what`),
// written as the other outputs are; one that cannot be written is a lost
// output.
void write_image_counts(const std::filesystem::path& path, const std::string& text,
                        const std::string& what) {
  const auto lost = [&](int error) {
    return host::fw::Stop(
        host::fw::StopCause::output,
        "cannot write " + what + " " + path.string() + ": " + std::strerror(error));
  };
  int fd = -1;
  try {
    fd = host::fw::open_output(path, what);
  } catch (const std::system_error& error) {
    throw lost(error.code().value());
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const int error = wrote < 0 ? errno : EIO;
      ::close(fd);
      throw lost(error);
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::close(fd) != 0) throw lost(errno);
}

// A headless run ends on its own when nothing plays any more; with the
// start track on repeat that never comes, and the user is told so first.
// A run that ended well on a start track of which nothing could play ends
// with a status of its own, so that a batch can tell it from a capture.
int run_headless(const host::app::Options& options, const std::vector<host::app::Step>& script,
                 const std::string& track, const host::app::SavedSettings& saved, bool silent) {
  if (saved.repeat) {
    host::app::say(
        "the saved settings have Repeat On: this run ends only at --max-time or a key that "
        "closes the player");
  }
  const int status = host::app::run_headless(options, script, track, saved.repeat);
  if (status == 0 && silent) return host::app::exit_status(host::app::RunEnd::nothing_played);
  return status;
}

// The firmware's configuration for this run. A headless run's screen is
// looked at only through its screenshots, so without one it is not drawn.
host::fw::Config make_config(const host::app::Options& options,
                             const std::vector<host::app::Step>& script) {
  host::fw::Config config;
  config.drives = host::app::resolve_drives(options.drives);
  config.screen_w = options.screen_w;
  config.screen_h = options.screen_h;
  config.draw_screen = !options.headless || !options.screenshot.empty() ||
                       std::ranges::any_of(script, [](const host::app::Step& step) {
                         return std::holds_alternative<host::app::ShotStep>(step);
                       });
  return config;
}

// The host is the handset's loader, which always names a track: without
// one it starts the player where the saved playlist starts.
std::string choose_track(const host::app::Options& options, const host::fw::Config& config,
                         const host::app::SavedSettings& saved) {
  if (options.track) return host::app::handset_track(*options.track, config.drives);
  if (saved.first_entry) return *saved.first_entry;
  throw UsageError(
      "nothing to play: give an MP3 file as TRACK (plinkor song.mp3), or a playlist saved "
      "with the player");
}

// The run goes on as the handset's would; only the user hears of it.
// Whether nothing of the track will play.
bool warn_if_silent(const std::string& named, const std::string& track) {
  if (const auto file = host::fw::host_path(track); !file) {
    host::app::say(named + " lies on no drive: it plays as silence");
    return true;
  } else if (const auto why = host::app::why_silent(*file)) {
    host::app::say(named + " " + *why + ": it plays as silence");
    return true;
  }
  return false;
}

// Says in one line each what the player did not get saved (the settings, a
// rip). A run that would have ended well then ends as one whose output
// could not be written; any other end keeps its own status.
int say_lost_saves(const host::fw::Config& config, int status) {
  const std::vector<std::string> lines = host::app::lost_save_lines(
      host::fw::lost_writes(), config.drives.at(0) / "Zbin" / "Plinkor.dat");
  for (const std::string& line : lines) host::app::say(line);
  if (lines.empty() || status != 0) return status;
  return host::app::exit_status(host::app::RunEnd::output_lost);
}

// In a window where there is a display, else headless in real time.
int run_front_end(const host::app::Options& options, const std::vector<host::app::Step>& script,
                  const std::string& track, const host::app::SavedSettings& saved, bool silent) {
  if (options.headless) return run_headless(options, script, track, saved, silent);
  if (auto ran = host::app::run_in_window(options, script, track)) return *ran;
  host::app::say("no display for the window; running headless in real time");
  host::app::Options realtime = options;
  realtime.realtime = true;
  return run_headless(realtime, script, track, saved, silent);
}

int run(host::app::Options options) {
  if (options.help) {
    std::fputs(host::app::help_text().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("plinkor " PLINKOR_VERSION);
    return 0;
  }
  // The decode is the built-in track source's alone: an image given with it
  // would go unused, and the user believe it had run.
  if (options.decode_in && options.image) {
    throw UsageError(
        "--decode runs the built-in player's track source, not an image: drop --image (an "
        "image's playback is captured with --headless --image FILE --audio-out OUT TRACK)");
  }
  if (options.decode_in) return host::app::decode_track(*options.decode_in, options.decode_out);
  if (!options.image) {
    const std::pair<bool, const char*> given[] = {
        {!options.image_counts.empty(), "--image-counts"},
        {!options.image_coverage.empty(), "--image-coverage"},
        {!options.image_profile.empty(), "--image-profile"},
        {options.image_at.has_value(), "--image-at"},
        {options.image_bss.has_value(), "--image-bss"},
        {options.image_check_alignment, "--image-check-alignment"}};
    for (const auto& [set, name] : given) {
      if (set) throw UsageError(std::string(name) + " needs --image");
    }
  }
  if (options.image && options.image->empty()) options.image = host::app::bundled_image();
  const bool cycles = !options.image_counts.empty() || !options.image_profile.empty();
  if (!cycles && options.image_cache_kib) {
    throw UsageError("--image-cache needs --image-counts or --image-profile");
  }
  if (!cycles && options.image_wait) {
    throw UsageError("--image-wait needs --image-counts or --image-profile");
  }
  if (!options.image && options.image_budget != host::emu::kDefaultBudget) {
    throw UsageError("--image-budget needs --image");
  }

  std::vector<host::app::Step> script;
  if (options.keys) script = host::app::load_key_script(*options.keys);
  const host::fw::Config config = make_config(options, script);
  host::fw::boot(config);
  // Last of all, once the run-later worker has ended: the files the player
  // made this run give up the names of their own they kept.
  const OwnNamesDropped own_names_dropped;
  host::app::SavedSettings saved = host::app::read_saved_settings(config.drives.at(0));
  const std::string track = choose_track(options, config, saved);
  check_outputs(options, script, kept_files(options, config, saved, track), track);
  // Before the outputs, so that it goes after them: their end joins the
  // run-later worker, which may still be running the image.
  std::unique_ptr<host::emu::LoadedImage> image;
  if (options.image) {
    image = host::app::install_image(
        {*options.image, options.image_at, options.image_bss, !options.image_coverage.empty(),
         !options.image_profile.empty(), options.image_check_alignment},
        image_counting(options));
  }
  // Once no other usage error can come, so that a mistake moves no file.
  set_aside_cut_short(config, saved);
  // The last of the usage errors has passed: only a run leaves a folder.
  host::app::make_data_folder(config.drives);
  const bool silent = warn_if_silent(options.track.value_or(track), track);
  Outputs outputs(options);
  const host::app::SignalsEndTheRun signals_end_the_run;
  // Only once the command line has proved good, so that a mistake in it
  // opens no window.
  int status = 0;
  try {
    status = run_front_end(options, script, track, saved, silent);
    outputs.flush();
  } catch (...) {
    // Said before what ended the run.
    say_lost_saves(config, 1);
    throw;
  }
  if (image && !options.image_counts.empty()) {
    write_image_counts(options.image_counts, image->counts_json(), "the image counts");
  }
  if (image && !options.image_coverage.empty()) {
    write_image_counts(options.image_coverage, image->coverage_text(), "the image coverage");
  }
  if (image && !options.image_profile.empty()) {
    write_image_counts(options.image_profile, image->profile_text(), "the image profile");
  }
  return say_lost_saves(config, status);
}

}  // namespace

int main(int argc, char** argv) {
  // First, before any thread starts: they all inherit its blocked signals.
  const host::app::SignalWatch signals;
  try {
    const std::vector<const char*> args(argv + 1, argv + argc);
    return run(host::app::parse_options(args));
  } catch (const UsageError& error) {
    return complain(error.what(), 2);
  } catch (const host::fw::OutputRefused& refused) {
    return complain(refused.what(), 2);
  } catch (const host::fw::Stop& stop) {
    return complain(stop.what(), host::app::exit_status(stop));
  } catch (const host::fw::Fault& fault) {
    return complain(fault.what(), 1);
  } catch (const std::exception& error) {
    return complain(error.what(), 1);
  }
}
