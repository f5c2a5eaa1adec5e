// File services. Handset paths land in the drives' host folders (host_path);
// handles index our own table of open files, so they stay small and are the
// same from run to run whatever the host's descriptors are. The player's
// task and its run-later rip both use files, so the table has a mutex.
//
// A read or a write never returns a negative count: for a handle that is not
// open it moves nothing and returns 0, so a caller that adds the result to a
// count never goes backwards. A write that fails part way (a full disk)
// takes back what it added past the file's old end, so a file never ends
// inside a failed write. The error word gets an errno code on failure and 0
// on success.
//
// Writing never goes through a link: a create replaces the name itself
// (whatever stood there, a file, a link to anywhere or a second name of
// another file, loses the name to a new file), and no open for writing
// follows a link at the name. The new file is made under a name of its own
// in the same folder and renamed over the name in one step, so a create
// that fails loses nothing; a file the user may not write is not replaced.
// Reading follows links, as file managers do.
//
// Two runs may share a drive (two windows opened on the same data folder),
// and both create the same name before they rename it into place (the
// settings). The name then holds whichever file came last, maybe one still
// being written. So a file keeps the name of its own it was made under, a
// name of this run's alone, until the run renames it, deletes it or ends:
// the rename moves the run's own file, never the other run's, and the file
// that takes the new name is always one this run wrote whole. Where the
// folder's file system has no second names, the file takes its name alone.
// A name of its own that a killed run left behind is removed by a later
// run's first create in that folder.
//
// Every create, write, seek, close or rename that fails on a file the player
// writes is noted (lost_writes), so that the host can say what was not saved.
#include "firmware/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/firmware/fault.h"
#include "host/firmware/files.h"
#include "host/firmware/firmware.h"
#include "host/firmware/kernel.h"
#include "host/firmware/memory.h"
#include "host/firmware/text.h"
#include "host/firmware/trace.h"

namespace host::fw {
namespace {

// A host file descriptor, closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now: 0, or the host's error.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

struct OpenFile {
  Descriptor fd;
  std::string path;  // as the player named it, for failures made to order
  std::filesystem::path host;
  bool writing = false;  // opened to be written: a failure loses data
  bool lost = false;     // a failure has been noted already
};

// A file this run created, at `name`, with the name of this run's own it
// keeps (empty where the file system has none) and what it is.
struct MadeFile {
  std::filesystem::path name;
  std::filesystem::path own;
  dev_t device;
  ino_t inode;
};

// A failure requested by a test: by a part of the path, or at the nth call.
struct Failure {
  Operation operation;
  std::string path_part;
  int countdown;  // 0 when the path part decides
  int error;
};

// A full disk made to order: the bytes files may still grow by.
struct Room {
  uint64_t bytes;
  int error;
};

std::mutex files_mutex;
std::map<int, std::filesystem::path> drives;
std::vector<std::optional<OpenFile>> open_files;  // handle = index
std::vector<Failure> failures;
std::optional<Room> room;
uint64_t reads = 0;     // read calls since boot
std::string last_read;  // the handset path of the file last read
Created created;        // files created since boot, and the last one
std::vector<MadeFile> made_files;
std::set<std::filesystem::path> swept_folders;  // looked through for names left behind
std::vector<LostWrite> losses;

// The start of the names of their own that new files are made under.
constexpr std::string_view kOwnPrefix = ".plinkor-new-";
// A name of its own is taken for left behind only once this long untouched:
// a run on another machine that shares the folder has a process this one
// cannot see, and it writes its files within moments.
constexpr time_t kLeftBehindSeconds = 60;

// Notes what the player did not get written (files_mutex held).
void lose(std::string handset_path, const std::filesystem::path& file, LostWrite::Step step,
          int error) {
  losses.push_back({std::move(handset_path), file, step, error});
}

int32_t failed(int32_t* err, int error, int32_t result) {
  if (err) *err = error;
  return result;
}

void succeeded(int32_t* err) {
  if (err) *err = 0;
}

// The error of a requested failure that this call meets, using it up
// (files_mutex held).
std::optional<int> injected(Operation operation, std::string_view path) {
  std::optional<int> error;
  std::erase_if(failures, [&](Failure& failure) {
    if (failure.operation != operation) return false;
    const bool hit = failure.countdown > 0 ? --failure.countdown == 0
                                           : path.find(failure.path_part) != std::string_view::npos;
    if (hit && !error) error = failure.error;
    return hit;
  });
  return error;
}

// The open file behind `handle` (files_mutex held).
OpenFile* find_open(int32_t handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= open_files.size()) return nullptr;
  auto& slot = open_files[static_cast<std::size_t>(handle)];
  return slot ? &*slot : nullptr;
}

int32_t add_open(OpenFile file) {
  const auto free = std::ranges::find_if(open_files, [](const auto& slot) { return !slot; });
  const auto handle = static_cast<int32_t>(free - open_files.begin());
  if (free == open_files.end()) {
    open_files.emplace_back(std::move(file));
  } else {
    free->emplace(std::move(file));
  }
  return handle;
}

// Emptying needs write access: the host leaves it undefined for a read-only
// open. A create makes a new file (under a name of its own); exclusive, so
// that a file or a link that took that name meanwhile fails the open
// instead of being written through.
int host_flags(uint32_t flags) {
  const bool read_write = flags & kOpenFlagReadWrite;
  int host = (read_write ? O_RDWR | O_NOFOLLOW : O_RDONLY) | O_CLOEXEC;
  if (flags & kOpenFlagCreate) host |= O_CREAT | O_EXCL | O_NOFOLLOW;
  if (read_write && (flags & kOpenFlagTruncate)) host |= O_TRUNC;
  return host;
}

// The handset's mode bits say that a new file may be read (0x100) and
// written (0x80); the host makes such a file for everyone, less the user's
// umask, as any desktop program does.
mode_t host_mode(uint32_t mode) {
  mode_t host = 0;
  if (mode & kModeMayRead) host |= S_IRUSR | S_IRGRP | S_IROTH;
  if (mode & kModeMayWrite) host |= S_IWUSR | S_IWGRP | S_IWOTH;
  return host;
}

// Whether a create may take the name `target`: a free name, a file or a
// link (to anywhere) may go, so that the new file is written neither
// through the link nor into the data a second name shares. A file the user
// may not write stays, as an open that empties it would be refused; so do a
// folder and anything else. 0, or the error the create fails with.
int check_replace(const std::filesystem::path& target) {
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (S_ISLNK(status.st_mode)) return 0;
  if (!S_ISREG(status.st_mode)) return ENXIO;
  return ::access(target.c_str(), W_OK) == 0 ? 0 : errno;
}

// A name of this run's own in `folder`, not yet taken when it was made.
std::filesystem::path own_name(const std::filesystem::path& folder) {
  static unsigned serial = 0;
  return folder /
         (std::string(kOwnPrefix) + std::to_string(::getpid()) + "-" + std::to_string(++serial));
}

// The process that made the name of its own `name`, if it is one.
std::optional<pid_t> maker(std::string_view name) {
  if (!name.starts_with(kOwnPrefix)) return std::nullopt;
  name.remove_prefix(kOwnPrefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc{} || end != name.data() + dash || pid <= 0) return std::nullopt;
  const std::string_view serial = name.substr(dash + 1);
  if (!std::ranges::all_of(serial, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return pid;
}

// Removes from `folder`, once a run, the names of their own that runs killed
// before a rename left there: files whose process has gone, untouched for a
// while (files_mutex held).
void sweep_left_behind(const std::filesystem::path& folder) {
  if (!swept_folders.insert(folder).second) return;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  const time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir.get())) {
    const auto pid = maker(entry->d_name);
    if (!pid || *pid == ::getpid()) continue;
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat status {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(status.st_mode) || now - status.st_mtime < kLeftBehindSeconds) continue;
    ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
  }
}

// Drops the name of its own of the file this run made at `name`, and the
// note of it (files_mutex held).
void forget_made(const std::filesystem::path& name) {
  std::erase_if(made_files, [&](const MadeFile& file) {
    if (file.name != name) return false;
    if (!file.own.empty()) ::unlink(file.own.c_str());
    return true;
  });
}

// Puts the file at `from` at `to` too, through a second name of this run's
// own renamed over `to`, as no link may replace a name. 0, or the error.
int link_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (int tries = 0; tries < 100; ++tries) {
    const auto second = own_name(to.parent_path());
    if (::link(from.c_str(), second.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    if (::rename(second.c_str(), to.c_str()) != 0) {
      const int error = errno;
      ::unlink(second.c_str());
      return error;
    }
    return 0;
  }
  return EEXIST;
}

// Makes the new file of a create under a name of its own in the folder of
// `target`, then gives it the name `target` too: what stood at the name
// stays whole until the new file takes it, and a failure leaves no file
// behind (files_mutex held). 0 with `made` open and noted, or the error.
int create_replacing(const std::filesystem::path& target, int flags, mode_t mode,
                     Descriptor& made) {
  sweep_left_behind(target.parent_path());
  forget_made(target);
  for (int tries = 0; tries < 100; ++tries) {
    auto own = own_name(target.parent_path());
    Descriptor fd(::open(own.c_str(), flags, mode));
    if (fd.get() < 0 && errno == EEXIST) continue;
    if (fd.get() < 0) return errno;
    int error = link_over(own, target);
    if (error == EPERM || error == EMLINK || error == ENOTSUP || error == ENOSYS) {
      // A file system without second names (a memory card's): the file
      // takes the name alone.
      error = ::rename(own.c_str(), target.c_str()) == 0 ? 0 : errno;
      own.clear();
    }
    if (error != 0) {
      if (!own.empty()) ::unlink(own.c_str());
      return error;
    }
    struct stat status {};
    ::fstat(fd.get(), &status);
    made_files.push_back({target, std::move(own), status.st_dev, status.st_ino});
    made = std::move(fd);
    return 0;
  }
  return EEXIST;
}

int32_t open_file(const char* path_text, uint32_t flags, uint32_t mode, int32_t* err) {
  const auto path = checked_text(path_text, service_label(Service::open));
  if (!path) return failed(err, EFAULT, -1);
  const auto target = host_path(*path);
  if (!target) return failed(err, ENOENT, -1);
  std::lock_guard lock(files_mutex);
  if (const auto error = injected(Operation::open, *path)) return failed(err, *error, -1);
  // A handset drive holds files and folders only; a host folder may also
  // hold a named pipe or a link to a device. Opened without waiting (a pipe
  // with no writer would hold the player forever), anything but a regular
  // file opens as no file.
  const int host = host_flags(flags) | O_NONBLOCK;
  Descriptor fd(-1);
  if (flags & kOpenFlagCreate) {
    int error = check_replace(*target);
    if (error == 0) error = create_replacing(*target, host, host_mode(mode), fd);
    if (error != 0) {
      lose(std::string(*path), *target, LostWrite::Step::create, error);
      return failed(err, error, -1);
    }
  } else {
    fd = Descriptor(::open(target->c_str(), host, host_mode(mode)));
    if (fd.get() < 0) return failed(err, errno, -1);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return failed(err, errno, -1);
  if (S_ISDIR(status.st_mode)) return failed(err, EISDIR, -1);
  if (!S_ISREG(status.st_mode)) return failed(err, ENXIO, -1);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  if (flags & kOpenFlagCreate) created = {created.count + 1, std::string(*path)};
  succeeded(err);
  return add_open({std::move(fd), std::string(*path), *target, (flags & kOpenFlagReadWrite) != 0});
}

// Notes the first failure on a file open for writing (files_mutex held).
void note_lost(OpenFile& file, LostWrite::Step step, int error) {
  if (!file.writing || std::exchange(file.lost, true)) return;
  lose(file.path, file.host, step, error);
}

// The open file for a transfer of `size` bytes at `buffer`, which must lie
// within its block (files_mutex held); null when the handle is not open.
OpenFile* transfer_target(int32_t handle, const void* buffer, uint32_t size, const char* service) {
  OpenFile* file = find_open(handle);
  if (!file || size == 0) return file;
  if (!buffer) fault(std::string(service) + ": " + std::to_string(size) + " bytes at 0");
  check_span(buffer, size, service);
  return file;
}

int32_t read_file(int32_t handle, void* buffer, uint32_t size, int32_t* err) {
  // The run is ending and the player has not let go in time: the file ends
  // here, which every reader of the player copes with.
  if (stop_overdue()) return failed(err, EINTR, 0);
  std::lock_guard lock(files_mutex);
  ++reads;
  OpenFile* file = transfer_target(handle, buffer, size, service_label(Service::read));
  if (!file) return failed(err, EBADF, 0);
  if (file->path != last_read) last_read = file->path;
  if (const auto error = injected(Operation::read, file->path)) return failed(err, *error, 0);
  auto* bytes = static_cast<uint8_t*>(buffer);
  const std::size_t wanted = std::min<uint32_t>(size, INT32_MAX);
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t got = ::read(file->fd.get(), bytes + done, wanted - done);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(err, errno, static_cast<int32_t>(done));
    done += static_cast<std::size_t>(got);
  }
  succeeded(err);
  return static_cast<int32_t>(done);
}

// Where a write starts, and the size of the file before it.
struct WriteStart {
  off_t at;
  off_t size;
};

std::optional<WriteStart> write_start(int fd) {
  struct stat status {};
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || ::fstat(fd, &status) != 0) return std::nullopt;
  return WriteStart{at, status.st_size};
}

// How many of `wanted` bytes from `start` fit the room a test left on the
// disk (files_mutex held): the file grows only past its old end.
std::size_t fitting(const WriteStart& start, std::size_t wanted) {
  if (!room) return wanted;
  const auto over = static_cast<uint64_t>(std::max<off_t>(start.size - start.at, 0));
  return static_cast<std::size_t>(std::min<uint64_t>(wanted, over + room->bytes));
}

// After a write that failed with `done` bytes put: what it added past the
// file's old end goes again, and the count is what stays, the bytes it
// wrote over old ones.
std::size_t take_back(int fd, const WriteStart& start, std::size_t done) {
  const off_t end = std::max(start.at, start.size);
  if (start.at + static_cast<off_t>(done) <= end) return done;
  if (::ftruncate(fd, end) != 0 || ::lseek(fd, end, SEEK_SET) < 0) return done;
  return static_cast<std::size_t>(end - start.at);
}

// The room a made-to-order full disk has left after a write that put the
// file's end at `end` (files_mutex held).
void use_room(const WriteStart& start, off_t end) {
  if (!room) return;
  const auto grown =
      static_cast<uint64_t>(std::max<off_t>(end - std::max(start.at, start.size), 0));
  room->bytes -= std::min(grown, room->bytes);
}

// `appends` says whether the write reached past the file's old end.
int32_t write_file(int32_t handle, const void* buffer, uint32_t size, int32_t* err, bool& appends) {
  appends = false;
  std::lock_guard lock(files_mutex);
  OpenFile* file = transfer_target(handle, buffer, size, service_label(Service::write));
  if (!file) return failed(err, EBADF, 0);
  if (const auto error = injected(Operation::write, file->path)) {
    note_lost(*file, LostWrite::Step::write, *error);
    return failed(err, *error, 0);
  }
  const int fd = file->fd.get();
  const auto start = write_start(fd);
  if (!start) {
    const int error = errno;
    note_lost(*file, LostWrite::Step::write, error);
    return failed(err, error, 0);
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  const std::size_t wanted = std::min<uint32_t>(size, INT32_MAX);
  appends = start->at + static_cast<off_t>(wanted) > start->size;
  const std::size_t fits = fitting(*start, wanted);
  std::size_t done = 0;
  int error = 0;
  while (done < fits) {
    const ssize_t put = ::write(fd, bytes + done, fits - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = put < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  if (error == 0 && done < wanted) error = room->error;
  if (error != 0) done = take_back(fd, *start, done);
  use_room(*start, start->at + static_cast<off_t>(done));
  if (error != 0) {
    note_lost(*file, LostWrite::Step::write, error);
    return failed(err, error, static_cast<int32_t>(done));
  }
  succeeded(err);
  return static_cast<int32_t>(done);
}

void close_file(int32_t handle, int32_t* err) {
  std::lock_guard lock(files_mutex);
  OpenFile* file = find_open(handle);
  if (!file) {
    failed(err, EBADF, 0);
    return;
  }
  const int error = file->fd.close();
  if (error != 0) note_lost(*file, LostWrite::Step::close, error);
  open_files[static_cast<std::size_t>(handle)].reset();
  if (error != 0) {
    failed(err, error, 0);
  } else {
    succeeded(err);
  }
}

// Makes the data of the file at `path` and the folder's list of names
// reach the disk: a rename must not put in place a file whose bytes a
// power cut could still lose.
int flush(const std::filesystem::path& path, int flags) {
  Descriptor fd(::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return errno;
  return 0;
}

// Gives the file at `source` the name `target`. A file this run made at
// `source` goes by its name of its own, so that what takes `target` is that
// file even when another run has since made a file of its own at `source`;
// `source` then goes too if it still names the file (files_mutex held).
// Only a file takes a name; the rename itself replaces a link at the target
// rather than following it. 0, or the error.
int move_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  const auto made = std::ranges::find(made_files, source, &MadeFile::name);
  const bool own = made != made_files.end() && !made->own.empty();
  const std::filesystem::path& from = own ? made->own : source;
  struct stat status {};
  if (::lstat(from.c_str(), &status) != 0) return errno;
  if (!S_ISREG(status.st_mode)) return S_ISDIR(status.st_mode) ? EISDIR : ENXIO;
  if (const int error = flush(from, 0)) return error;
  if (::rename(from.c_str(), target.c_str()) != 0) return errno;
  if (own) {
    struct stat now {};
    if (::lstat(source.c_str(), &now) == 0 && now.st_dev == made->device &&
        now.st_ino == made->inode) {
      ::unlink(source.c_str());
    }
  }
  if (made != made_files.end()) made_files.erase(made);
  return 0;
}

int32_t rename_file(const char* from_text, const char* to_text, int32_t* err) {
  const auto from = checked_text(from_text, service_label(Service::rename));
  const auto to = checked_text(to_text, service_label(Service::rename));
  if (!from || !to) return failed(err, EFAULT, -1);
  const auto source = host_path(*from);
  const auto target = host_path(*to);
  if (!source || !target) return failed(err, ENOENT, -1);
  std::lock_guard lock(files_mutex);
  int error = injected(Operation::rename, *from).value_or(0);
  if (error != 0 || (error = move_file(*source, *target)) != 0) {
    lose(std::string(*to), *target, LostWrite::Step::rename, error);
    return failed(err, error, -1);
  }
  flush(target->parent_path(), O_DIRECTORY);
  succeeded(err);
  return 0;
}

int32_t seek_file(int32_t handle, int32_t offset, int32_t origin, int32_t* err) {
  constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  std::lock_guard lock(files_mutex);
  OpenFile* file = find_open(handle);
  if (!file) return failed(err, EBADF, -1);
  if (origin < 0 || origin > 2) return failed(err, EINVAL, -1);
  const off_t at = ::lseek(file->fd.get(), offset, kWhence[origin]);
  if (at < 0) {
    const int error = errno;
    note_lost(*file, LostWrite::Step::write, error);
    return failed(err, error, -1);
  }
  if (at > INT32_MAX) return failed(err, EOVERFLOW, -1);
  succeeded(err);
  return static_cast<int32_t>(at);
}

}  // namespace

std::optional<std::filesystem::path> host_path(std::string_view handset_path) {
  if (handset_path.size() < 2 || handset_path[1] != ':') return std::nullopt;
  std::string_view rest = handset_path.substr(2);
  if (!rest.empty() && rest.front() != '\\') return std::nullopt;
  std::filesystem::path path;
  {
    std::lock_guard lock(files_mutex);
    const auto drive = drives.find(handset_path[0] - '0');
    if (drive == drives.end()) return std::nullopt;
    path = drive->second;
  }
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the backslash
    const std::size_t cut = std::min(rest.find('\\'), rest.size());
    const std::string_view name = rest.substr(0, cut);
    rest.remove_prefix(cut);
    if (name.empty()) continue;
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos) {
      return std::nullopt;
    }
    path /= std::string(name);
  }
  return path;
}

std::size_t open_file_count() {
  std::lock_guard lock(files_mutex);
  return static_cast<std::size_t>(
      std::ranges::count_if(open_files, [](const auto& slot) { return slot.has_value(); }));
}

void fail_next(Operation operation, std::string_view path_part, int error) {
  std::lock_guard lock(files_mutex);
  failures.push_back({operation, std::string(path_part), 0, error});
}

void fail_nth(Operation operation, int nth, int error) {
  std::lock_guard lock(files_mutex);
  failures.push_back({operation, {}, std::max(nth, 1), error});
}

void fill_disk(uint64_t bytes, int error) {
  std::lock_guard lock(files_mutex);
  room = Room{bytes, error};
}

void clear_failures() {
  std::lock_guard lock(files_mutex);
  failures.clear();
  room.reset();
}

uint64_t read_count() {
  std::lock_guard lock(files_mutex);
  return reads;
}

std::string last_read_path() {
  std::lock_guard lock(files_mutex);
  return last_read;
}

Created last_created() {
  std::lock_guard lock(files_mutex);
  return created;
}

int unlink_file(const std::filesystem::path& path) {
  std::lock_guard lock(files_mutex);
  forget_made(path);
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

std::vector<LostWrite> lost_writes() {
  std::lock_guard lock(files_mutex);
  return losses;
}

void drop_own_names() {
  std::lock_guard lock(files_mutex);
  for (const MadeFile& file : made_files) {
    if (!file.own.empty()) ::unlink(file.own.c_str());
  }
  made_files.clear();
}

void reset_files(const Config& config) {
  drop_own_names();
  std::lock_guard lock(files_mutex);
  swept_folders.clear();
  losses.clear();
  reads = 0;
  last_read.clear();
  created = {};
  drives = config.drives;
  open_files.clear();
  failures.clear();
  room.reset();
}

}  // namespace host::fw

using host::fw::Ptr;
using host::fw::Service;
using host::fw::service_label;
using host::fw::Text;
using host::fw::trace;

extern "C" int32_t fw_open(const char* path, uint32_t flags, uint32_t mode, int32_t* err) {
  const int32_t handle = host::fw::open_file(path, flags, mode, err);
  trace(Service::open, {Text{path}, int64_t{flags}, int64_t{mode}, Ptr{err}}, handle);
  return handle;
}

extern "C" int32_t fw_read(int32_t handle, void* buffer, uint32_t size, int32_t* err) {
  const int32_t count = host::fw::read_file(handle, buffer, size, err);
  trace(Service::read, {int64_t{handle}, Ptr{buffer}, int64_t{size}, Ptr{err}}, count);
  return count;
}

extern "C" int32_t fw_write(int32_t handle, const void* buffer, uint32_t size, int32_t* err) {
  bool appends = false;
  const int32_t count = host::fw::write_file(handle, buffer, size, err, appends);
  trace(Service::write, {int64_t{handle}, Ptr{buffer}, int64_t{size}, Ptr{err}}, count);
  // The time a disk takes goes into what it adds to a file; a few bytes
  // rewritten in place (a rip's header) take none.
  if (appends) host::fw::spend_later_write(size);
  return count;
}

extern "C" void fw_close(int32_t handle, int32_t* err) {
  host::fw::close_file(handle, err);
  trace(Service::close, {int64_t{handle}, Ptr{err}});
}

// Both error words get the same code.
extern "C" int32_t fw_seek(int32_t handle, int32_t offset, int32_t origin, int32_t* err,
                           int32_t* err2) {
  int32_t error = 0;
  const int32_t at = host::fw::seek_file(handle, offset, origin, &error);
  if (err) *err = error;
  if (err2) *err2 = error;
  trace(Service::seek, {int64_t{handle}, int64_t{offset}, int64_t{origin}, Ptr{err}, Ptr{err2}},
        at);
  return at;
}

extern "C" int32_t fw_rename(const char* from, const char* to, int32_t* err) {
  const int32_t result = host::fw::rename_file(from, to, err);
  trace(Service::rename, {Text{from}, Text{to}, Ptr{err}}, result);
  return result;
}

extern "C" void fw_unlink(const char* path_text, int32_t* err) {
  const auto path = host::fw::checked_text(path_text, service_label(Service::unlink));
  const auto target = path ? host::fw::host_path(*path) : std::nullopt;
  if (!path) {
    host::fw::failed(err, EFAULT, 0);
  } else if (!target) {
    host::fw::failed(err, ENOENT, 0);
  } else if (const int error = host::fw::unlink_file(*target)) {
    host::fw::failed(err, error, 0);
  } else {
    host::fw::succeeded(err);  // a file that is not there is no failure
  }
  trace(Service::unlink, {Text{path_text}, Ptr{err}});
}
