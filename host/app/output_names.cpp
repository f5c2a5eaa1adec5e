#include "host/app/output_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "host/firmware/output_file.h"

namespace host::app {
namespace {

namespace fs = std::filesystem;

// The path a name leads to, its folders' links resolved.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  const fs::path canonical = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : canonical;
}

// Whether two names stand for one file an output would write over: the
// same regular file, or the same path where no file is yet. A device, a
// pipe or a terminal (/dev/null, /dev/stdout) takes any number of outputs.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat first {};
  struct stat second {};
  const bool a_is = ::stat(a.c_str(), &first) == 0;
  const bool b_is = ::stat(b.c_str(), &second) == 0;
  if (a_is && b_is) {
    return S_ISREG(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  return !a_is && !b_is && resolved(a) == resolved(b);
}

// Whether `name` is one of the files the capture `audio` goes on into when
// the rate changes: the same folder, its stem with "-N" (N from 2), the
// same extension.
bool continues_capture(const fs::path& name, const fs::path& audio) {
  if (audio.empty() || name.extension() != audio.extension()) return false;
  const std::string stem = name.stem().string();
  const std::string base = audio.stem().string() + "-";
  if (!stem.starts_with(base) || stem.size() == base.size()) return false;
  const std::string number = stem.substr(base.size());
  if (number.front() == '0' ||
      !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  if (number == "1") return false;
  return resolved(name.parent_path().empty() ? "." : name.parent_path()) ==
         resolved(audio.parent_path().empty() ? "." : audio.parent_path());
}

[[noreturn]] void refuse(const NamedFile& output, const std::string& why) {
  throw host::fw::OutputRefused("will not write " + output.what + " " + output.path.string() +
                                ": " + why);
}

}  // namespace

void check_output_names(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& kept,
                        const fs::path& audio_capture) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const NamedFile& output = outputs[i];
    for (const NamedFile& file : kept) {
      if (same_file(output.path, file.path)) refuse(output, file.what);
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (outputs[j].what != output.what && same_file(output.path, outputs[j].path)) {
        refuse(output, outputs[j].what + " goes there too");
      }
    }
    if (continues_capture(output.path, audio_capture)) {
      refuse(output, "the audio capture goes on into it when the rate changes");
    }
  }
}

}  // namespace host::app
