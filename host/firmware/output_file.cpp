#include "host/firmware/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

namespace host::fw {
namespace {

namespace fs = std::filesystem;

using FileId = std::pair<dev_t, ino_t>;

std::mutex inputs_mutex;
std::set<FileId> inputs;

bool is_input(const struct stat& status) {
  std::lock_guard lock(inputs_mutex);
  return inputs.contains({status.st_dev, status.st_ino});
}

[[noreturn]] void refuse(std::string_view what, const fs::path& path, const std::string& why) {
  throw OutputRefused("will not write " + std::string(what) + " " + path.string() + ": " + why);
}

[[noreturn]] void cannot_open(std::string_view what, const fs::path& path, int error) {
  throw std::system_error(error, std::generic_category(),
                          "cannot write " + std::string(what) + " " + path.string());
}

// The descriptor that /dev/stdout, /dev/stderr or /dev/fd/N stands for.
std::optional<int> descriptor_name(const fs::path& path) {
  const std::string text = path.lexically_normal().string();
  if (text == "/dev/stdout") return 1;
  if (text == "/dev/stderr") return 2;
  for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!text.starts_with(prefix)) continue;
    const char* begin = text.data() + prefix.size();
    const char* end = text.data() + text.size();
    int fd = -1;
    const auto [at, error] = std::from_chars(begin, end, fd);
    if (begin != end && at == end && error == std::errc{}) return fd;
  }
  return std::nullopt;
}

// A regular file is no output's when it is an input of the run, or when a
// second name shares its data.
void check_file(const struct stat& status, std::string_view what, const fs::path& path) {
  if (!S_ISREG(status.st_mode)) return;
  if (is_input(status)) refuse(what, path, "it is the track itself");
  if (status.st_nlink > 1) {
    refuse(what, path, "it is a second name of a file (a hard link), which would change too");
  }
}

// The file a link at `path` leads to, for the message.
std::string link_target(const fs::path& path) {
  std::error_code error;
  const fs::path target = fs::read_symlink(path, error);
  return error ? std::string("elsewhere") : target.string();
}

// Whether `path` is a link that check_output let pass (to no file).
bool is_link(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// A descriptor of ours, closed unless it is handed out.
class Held {
 public:
  explicit Held(int fd) : fd_(fd) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

void protect_input(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return;
  std::lock_guard lock(inputs_mutex);
  inputs.insert({status.st_dev, status.st_ino});
}

void clear_inputs() {
  std::lock_guard lock(inputs_mutex);
  inputs.clear();
}

void check_output(const fs::path& path, std::string_view what) {
  if (descriptor_name(path)) return;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return;  // a new file
  if (!S_ISLNK(status.st_mode)) {
    check_file(status, what, path);
    return;
  }
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) {
    refuse(what, path,
           "it is a link to nowhere (" + link_target(path) + "); no output goes through a link");
  }
  if (S_ISREG(target.st_mode)) {
    refuse(what, path, "it is a link to " + link_target(path) + "; no output goes through a link");
  }
}

int open_output(const fs::path& path, std::string_view what) {
  check_output(path, what);
  const std::optional<int> given = descriptor_name(path);
  // A link that passed leads to no file: a device or a pipe, opened as it is.
  const bool link = !given && is_link(path);
  Held fd(
      given ? ::fcntl(*given, F_DUPFD_CLOEXEC, 0)
            : ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (link ? 0 : O_CREAT | O_NOFOLLOW), 0666));
  if (fd.get() < 0 && errno == ELOOP)
    refuse(what, path, "it is a link; no output goes through a link");
  if (fd.get() < 0) cannot_open(what, path, errno);
  // The name may have changed since the check: what was opened decides.
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) cannot_open(what, path, errno);
  if (S_ISREG(status.st_mode)) {
    if (link) refuse(what, path, "it is a link to a file; no output goes through a link");
    if (given) {
      if (is_input(status)) refuse(what, path, "it is the track itself");
    } else {
      check_file(status, what, path);
      if (::ftruncate(fd.get(), 0) != 0) cannot_open(what, path, errno);
    }
  }
  return fd.release();
}

}  // namespace host::fw
