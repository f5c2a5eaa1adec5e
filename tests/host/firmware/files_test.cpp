// The file services over drives mapped to temporary folders: paths that stay
// inside their drive, reading, creating and writing, deleting, overruns, and
// failures made to order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "firmware/files.h"
#include "firmware/memory.h"
#include "host/firmware/files.h"
#include "host/firmware/firmware.h"
#include "host/firmware/trace.h"
#include "tests/host/firmware/helpers.h"

namespace host::fw {
namespace {

using test::fault_of;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root.path().empty());
    Config config;
    for (int drive : {0, 1, 2, 4}) {
      const auto folder = root.path() / ("d" + std::to_string(drive));
      std::filesystem::create_directories(folder);
      config.drives[drive] = folder;
    }
    reset_memory(config);
    reset_files(config);
  }
  void TearDown() override {
    set_trace_sink({});
    reset_files({});
    reset_memory({});
  }

  // The whole content of the handset file `path`, read through the services.
  std::string read_all(const char* path) {
    int32_t error = -1;
    const int32_t handle = fw_open(path, kOpenRead, kModeRead, &error);
    std::string content;
    char chunk[7];
    while (const int32_t got = fw_read(handle, chunk, sizeof chunk, &error))
      content.append(chunk, static_cast<std::size_t>(got));
    fw_close(handle, &error);
    return content;
  }

  test::TempFolder root;
  int32_t err = 0;
};

TEST_F(Files, PathsStayInsideTheirDrive) {
  root.write("d0/a/b.mp3", "drive 0 a b");
  root.write("d4/x", "drive 4 x");
  root.write("d0/caf\xC3\xA9.mp3", "utf-8 name");
  root.write("d0/caf\xE9.mp3", "latin-1 name");
  root.write("d0/a\\b.mp3", "backslash on the host");
  root.write("x", "outside every drive");
  std::filesystem::create_directories(root.path() / "d0/Empty");
  struct Case {
    const char* path;
    const char* content;  // null: the open fails
  };
  static const Case kCases[] = {
      {"0:\\a\\b.mp3", "drive 0 a b"},
      {"4:\\x", "drive 4 x"},
      {"0:\\caf\xC3\xA9.mp3", "utf-8 name"},
      {"0:\\caf\xE9.mp3", "latin-1 name"},
      {"0:\\a\\\\b.mp3", "drive 0 a b"},
      {"0:\\..\\x", nullptr},
      {"0:\\a\\..\\..\\x", nullptr},
      {"0:\\.\\a\\b.mp3", nullptr},
      {"0:\\a/b.mp3", nullptr},
      {"0:\\../x", nullptr},
      {"9:\\x", nullptr},
      {"3:\\x", nullptr},
      {"0:a\\b.mp3", nullptr},
      {"a\\b.mp3", nullptr},
      {"", nullptr},
      {"0:\\absent.mp3", nullptr},
      {"0:\\Empty", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    err = 0;
    const int32_t handle = fw_open(c.path, kOpenRead, 0, &err);
    if (c.content) {
      EXPECT_GE(handle, 0);
      EXPECT_EQ(err, 0);
      EXPECT_EQ(read_all(c.path), c.content);
    } else {
      EXPECT_EQ(handle, -1);
      EXPECT_NE(err, 0);
    }
    fw_close(handle, &err);
  }
  EXPECT_EQ(open_file_count(), 0u);
}

// A drive's folder may hold what no handset drive can: a named pipe, a link
// to a device. They open as no file, at once: a pipe without a writer would
// otherwise hold the player forever. A create does not touch a pipe either.
TEST_F(Files, OnlyRegularFilesOpen) {
  const auto pipe = root.path() / "d0/pipe.mp3";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", root.path() / "d0/null.mp3");
  struct Case {
    const char* path;
    uint32_t flags;
    uint32_t mode;
  };
  static const Case kCases[] = {
      {"0:\\pipe.mp3", kOpenRead, kModeRead},
      {"0:\\pipe.mp3", kOpenCreate, kModeCreate},
      {"0:\\null.mp3", kOpenRead, kModeRead},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + (c.flags == kOpenRead ? " read" : " create"));
    auto opening = std::async(std::launch::async, [&c] {
      int32_t error = 0;
      return fw_open(c.path, c.flags, c.mode, &error);
    });
    const bool prompt = opening.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // An open stuck on the pipe is let go by a writer, so the test ends.
    if (!prompt) ::close(::open(pipe.c_str(), O_RDWR));
    EXPECT_TRUE(prompt);
    const int32_t handle = opening.get();
    EXPECT_EQ(handle, -1);
    fw_close(handle, &err);
  }
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_EQ(open_file_count(), 0u);
}

// A create replaces the name: a link there, to a file, to nowhere, to a
// device or a folder, is not written through, and a second name of a file
// keeps that file's data. Reading follows a link.
TEST_F(Files, CreateReplacesTheNameAndNeverWritesThroughALink) {
  namespace fs = std::filesystem;
  root.write("elsewhere.dat", "the other file");
  root.write("d0/shared.dat", "shared data");
  fs::create_directories(root.path() / "d0/Folder");
  fs::create_symlink(root.path() / "elsewhere.dat", root.path() / "d0/link.wav");
  fs::create_symlink(root.path() / "nowhere.dat", root.path() / "d0/dangling.wav");
  fs::create_symlink("/dev/null", root.path() / "d0/null.wav");
  fs::create_symlink(root.path() / "d0/Folder", root.path() / "d0/folder.wav");
  fs::create_hard_link(root.path() / "d0/shared.dat", root.path() / "d0/hard.wav");
  EXPECT_EQ(read_all("0:\\link.wav"), "the other file");

  for (const char* name : {"link.wav", "dangling.wav", "null.wav", "folder.wav", "hard.wav"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string("0:\\") + name;
    const int32_t handle = fw_open(path.c_str(), kOpenCreate, kModeCreate, &err);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(fw_write(handle, "new", 3, &err), 3);
    fw_close(handle, &err);
    const fs::path host = root.path() / "d0" / name;
    EXPECT_FALSE(fs::is_symlink(host));
    // Until the run ends the new file also keeps a name of the run's own.
    drop_own_names();
    EXPECT_EQ(fs::hard_link_count(host), 1u);
    EXPECT_EQ(root.read(host.lexically_relative(root.path())), "new");
  }
  EXPECT_EQ(root.read("elsewhere.dat"), "the other file");
  EXPECT_FALSE(fs::exists(root.path() / "nowhere.dat"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_empty(root.path() / "d0/Folder"));
  EXPECT_EQ(root.read("d0/shared.dat"), "shared data");

  // A folder at the name is no file to replace.
  EXPECT_EQ(fw_open("0:\\Folder", kOpenCreate, kModeCreate, &err), -1);
  EXPECT_EQ(err, EISDIR);
  EXPECT_TRUE(fs::is_directory(root.path() / "d0/Folder"));
  EXPECT_EQ(open_file_count(), 0u);
}

// A create that cannot be made loses nothing: the old file at the name
// stays whole, and no file of the attempt is left in the folder. Here the
// process has no descriptor left for the new file, or the user may not
// write the old one (as emptying it would be refused).
TEST_F(Files, ACreateThatFailsLeavesTheOldFileAsItWas) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    int error;
    void (*before)(const fs::path& file);
    void (*after)(const fs::path& file);
  } cases[] = {
      {"no descriptor left", EMFILE,
       [](const fs::path&) {
         // The lowest free descriptor is the next open's: none is left.
         const int next = ::dup(0);
         ::close(next);
         rlimit limit{};
         ::getrlimit(RLIMIT_NOFILE, &limit);
         limit.rlim_cur = static_cast<rlim_t>(next);
         ::setrlimit(RLIMIT_NOFILE, &limit);
       },
       [](const fs::path&) {}},
      {"a file the user may not write", EACCES,
       [](const fs::path& file) { fs::permissions(file, fs::perms::owner_read); },
       [](const fs::path& file) { fs::permissions(file, fs::perms::owner_all); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.path() / "d0");
    root.write("d0/Zbin/Plinkor.dat", "saved settings");
    const fs::path file = root.path() / "d0/Zbin/Plinkor.dat";
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    c.before(file);
    if (c.error == EACCES && ::access(file.c_str(), W_OK) == 0) {
      // Permissions do not hold for the superuser.
      c.after(file);
      continue;
    }
    const int32_t handle = fw_open("0:\\Zbin\\Plinkor.dat", kOpenCreate, kModeCreate, &err);
    const int32_t error = err;
    c.after(file);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(root.read("d0/Zbin/Plinkor.dat"), "saved settings");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.path() / "d0/Zbin")) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Plinkor.dat"});
    EXPECT_EQ(open_file_count(), 0u);
  }
}

// The mode's bits say "may be read" (0x100) and "may be written" (0x80); the
// host file is made for everyone, less the umask.
TEST_F(Files, CreatedFilesGetTheirModeLessTheUmask) {
  struct Case {
    const char* name;
    uint32_t mode;
    mode_t umask;
    mode_t expected;
  };
  static const Case kCases[] = {
      {"0:\\rw-022", kModeCreate, 022, 0644},
      {"0:\\rw-000", kModeCreate, 0, 0666},
      {"0:\\rw-077", kModeCreate, 077, 0600},
      {"0:\\r-022", kModeMayRead, 022, 0444},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const mode_t saved = ::umask(c.umask);
    const int32_t handle = fw_open(c.name, kOpenCreate, c.mode, &err);
    ::umask(saved);
    ASSERT_GE(handle, 0);
    fw_close(handle, &err);
    struct stat status {};
    ASSERT_EQ(::stat((root.path() / "d0" / (c.name + 3)).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, c.expected);
  }
}

// A full disk: the write that meets it fails and takes back what it added,
// so the file ends where it ended before; bytes written over old ones need
// no room.
TEST_F(Files, AWriteOnAFullDiskLeavesTheFileAsItWas) {
  const int32_t handle = fw_open("0:\\full.dat", kOpenCreate, kModeCreate, &err);
  ASSERT_GE(handle, 0);
  fill_disk(6);
  EXPECT_EQ(fw_write(handle, "0123", 4, &err), 4);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(fw_write(handle, "4567", 4, &err), 0);
  EXPECT_EQ(err, ENOSPC);
  EXPECT_EQ(root.read("d0/full.dat"), "0123");
  EXPECT_EQ(fw_seek(handle, 0, 1, &err, &err), 4);
  fw_seek(handle, 1, 0, &err, &err);
  EXPECT_EQ(fw_write(handle, "abc", 3, &err), 3);
  EXPECT_EQ(fw_write(handle, "de", 2, &err), 2);  // the last of the room
  EXPECT_EQ(root.read("d0/full.dat"), "0abcde");
  // One byte over an old one, one past the end: the first stays, and counts.
  fw_seek(handle, 5, 0, &err, &err);
  EXPECT_EQ(fw_write(handle, "fg", 2, &err), 1);
  EXPECT_EQ(err, ENOSPC);
  EXPECT_EQ(root.read("d0/full.dat"), "0abcdf");
  EXPECT_EQ(fw_seek(handle, 0, 1, &err, &err), 6);
  clear_failures();
  EXPECT_EQ(fw_write(handle, "g", 1, &err), 1);
  EXPECT_EQ(root.read("d0/full.dat"), "0abcdfg");
  fw_close(handle, &err);
}

TEST_F(Files, ReadsToTheEndAndIgnoresHandlesNotOpen) {
  root.write("d0/data", "0123456789");
  const int32_t handle = fw_open("0:\\data", kOpenRead, kModeRead, &err);
  char buffer[16] = {};
  EXPECT_EQ(fw_read(handle, buffer, 4, &err), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(fw_read(handle, buffer, 10, &err), 6);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(fw_read(handle, buffer, 10, &err), 0);
  EXPECT_EQ(fw_seek(handle, -3, 2, &err, &err), 7);
  EXPECT_EQ(fw_read(handle, buffer, 10, &err), 3);
  fw_close(handle, &err);

  for (const int32_t stale : {-1, handle, 99}) {
    SCOPED_TRACE(stale);
    EXPECT_EQ(fw_read(stale, buffer, 4, &err), 0);
    EXPECT_EQ(fw_write(stale, buffer, 4, &err), 0);
    EXPECT_EQ(fw_seek(stale, 0, 0, &err, &err), -1);
    fw_close(stale, &err);
    EXPECT_NE(err, 0);
  }
}

TEST_F(Files, HandlesAreSmallAndReused) {
  root.write("d0/data", "x");
  std::vector<int32_t> handles;
  for (int i = 0; i < 3; ++i) handles.push_back(fw_open("0:\\data", kOpenRead, 0, &err));
  EXPECT_EQ(handles, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(open_file_count(), 3u);
  fw_close(1, &err);
  EXPECT_EQ(fw_open("0:\\data", kOpenRead, 0, &err), 1);
  reset_files({});
  EXPECT_EQ(open_file_count(), 0u);
  EXPECT_EQ(fw_read(0, handles.data(), 1, &err), 0);
}

TEST_F(Files, CreateEmptiesTheFileAndWritesFromItsStart) {
  root.write("d0/Zbin/out.dat", "an old and longer content");
  const int32_t handle = fw_open("0:\\Zbin\\out.dat", kOpenCreate, kModeCreate, &err);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(fw_write(handle, "hello", 5, &err), 5);
  EXPECT_EQ(root.read("d0/Zbin/out.dat"), "hello");
  EXPECT_EQ(fw_seek(handle, 0, 0, &err, &err), 0);
  EXPECT_EQ(fw_write(handle, "J", 1, &err), 1);
  EXPECT_EQ(fw_seek(handle, 0, 2, &err, &err), 5);
  EXPECT_EQ(fw_write(handle, "!", 1, &err), 1);
  EXPECT_EQ(fw_seek(handle, -2, 1, &err, &err), 4);
  EXPECT_EQ(fw_write(handle, "O", 1, &err), 1);
  EXPECT_EQ(fw_seek(handle, 0, 3, &err, &err), -1);
  EXPECT_EQ(err, EINVAL);
  char back[8] = {};
  fw_seek(handle, 0, 0, &err, &err);
  EXPECT_EQ(fw_read(handle, back, sizeof back, &err), 6);
  EXPECT_STREQ(back, "JellO!");
  fw_close(handle, &err);

  const int32_t fresh = fw_open("0:\\Zbin\\new.dat", kOpenCreate, kModeCreate, &err);
  EXPECT_GE(fresh, 0);
  fw_close(fresh, &err);
  EXPECT_TRUE(std::filesystem::is_regular_file(root.path() / "d0/Zbin/new.dat"));

  EXPECT_EQ(fw_open("0:\\Missing\\new.dat", kOpenCreate, kModeCreate, &err), -1);
  EXPECT_EQ(err, ENOENT);

  const int32_t reader = fw_open("0:\\Zbin\\out.dat", kOpenRead, kModeRead, &err);
  EXPECT_EQ(fw_write(reader, "no", 2, &err), 0);
  EXPECT_NE(err, 0);
  fw_close(reader, &err);
  EXPECT_EQ(root.read("d0/Zbin/out.dat"), "JellO!");
}

TEST_F(Files, UnlinkTakesMissingFilesForDone) {
  root.write("d0/gone.dat", "x");
  root.write("x", "outside");
  std::filesystem::create_directories(root.path() / "d0/Folder");
  struct Case {
    const char* path;
    bool fails;
    const char* host;  // relative to the root: gone afterwards when it did not fail
  };
  static const Case kCases[] = {
      {"0:\\gone.dat", false, "d0/gone.dat"},
      {"0:\\never.dat", false, "d0/never.dat"},
      {"0:\\..\\x", true, "x"},
      {"0:\\Folder", true, "d0/Folder"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    err = -1;
    fw_unlink(c.path, &err);
    EXPECT_EQ(err != 0, c.fails);
    EXPECT_EQ(std::filesystem::exists(root.path() / c.host), c.fails);
  }
}

// Another run on the same drive may make its own file at the same name
// between this run's create and its rename: the rename still moves the
// file this run wrote, and leaves the other run's at the name. A file this
// run made keeps a hidden name of its own until it is renamed, deleted, or
// the run ends; none is left behind.
TEST_F(Files, RenameMovesTheFileThisRunMadeWhateverTookItsNameSince) {
  namespace fs = std::filesystem;
  const fs::path folder = root.path() / "d0";
  const auto hidden = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".")) names.push_back(name);
    }
    return names;
  };
  const auto others = [&](const std::string& content) {
    root.write("other.tmp", content);
    fs::rename(root.path() / "other.tmp", folder / "Settings.new");
  };
  struct Case {
    const char* name;
    bool other_writes;  // another run's file takes the name before the rename
  } cases[] = {{"alone", false}, {"with another run", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t handle = fw_open("0:\\Settings.new", kOpenCreate, kModeCreate, &err);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(hidden().size(), 1u);
    if (c.other_writes) others("the other run's, half");
    EXPECT_EQ(fw_write(handle, "ours, whole", 11, &err), 11);
    fw_close(handle, &err);
    ASSERT_EQ(fw_rename("0:\\Settings.new", "0:\\Settings.dat", &err), 0);
    EXPECT_EQ(root.read("d0/Settings.dat"), "ours, whole");
    EXPECT_EQ(fs::hard_link_count(folder / "Settings.dat"), 1u);
    if (c.other_writes) {
      EXPECT_EQ(root.read("d0/Settings.new"), "the other run's, half");
      fs::remove(folder / "Settings.new");
    } else {
      EXPECT_FALSE(fs::exists(folder / "Settings.new"));
    }
    EXPECT_TRUE(hidden().empty());
  }
  // A file that is deleted, or never renamed, gives its name of its own up
  // then, or at the run's end.
  for (const char* name : {"0:\\a.wav", "0:\\b.wav"}) {
    const int32_t handle = fw_open(name, kOpenCreate, kModeCreate, &err);
    fw_close(handle, &err);
  }
  EXPECT_EQ(hidden().size(), 2u);
  fw_unlink("0:\\a.wav", &err);
  EXPECT_EQ(hidden().size(), 1u);
  drop_own_names();
  EXPECT_TRUE(hidden().empty());
  EXPECT_TRUE(fs::exists(folder / "b.wav"));
}

// The rename puts a file in the place of another in one step; a link at the
// target is replaced, not followed. Whatever it refuses leaves both names
// as they were.
TEST_F(Files, RenamePutsAFileInPlace) {
  namespace fs = std::filesystem;
  root.write("elsewhere.dat", "the other file");
  fs::create_symlink(root.path() / "elsewhere.dat", root.path() / "d0/link.dat");
  fs::create_directories(root.path() / "d0/Folder");
  struct Case {
    const char* from;
    const char* to;
    int32_t result;
    int32_t error;
  };
  static const Case kCases[] = {
      {"0:\\new.dat", "0:\\old.dat", 0, 0},      {"0:\\new.dat", "0:\\link.dat", 0, 0},
      {"0:\\new.dat", "0:\\fresh.dat", 0, 0},    {"0:\\missing.dat", "0:\\old.dat", -1, ENOENT},
      {"0:\\Folder", "0:\\old.dat", -1, EISDIR}, {"0:\\new.dat", "0:\\Folder", -1, EISDIR},
      {"0:\\new.dat", "0:\\..\\x", -1, ENOENT},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    root.write("d0/old.dat", "old");
    root.write("d0/new.dat", "new");
    err = -1;
    EXPECT_EQ(fw_rename(c.from, c.to, &err), c.result);
    EXPECT_EQ(err, c.error);
    const fs::path to = root.path() / "d0" / (c.to + 3);
    if (c.result == 0) {
      EXPECT_FALSE(fs::exists(root.path() / "d0/new.dat"));
      EXPECT_FALSE(fs::is_symlink(to));
      EXPECT_EQ(root.read(to.lexically_relative(root.path())), "new");
    } else {
      EXPECT_EQ(root.read("d0/new.dat"), "new");
      EXPECT_EQ(root.read("d0/old.dat"), "old");
    }
  }
  EXPECT_EQ(root.read("elsewhere.dat"), "the other file");
  fail_next(Operation::rename, "new.dat");
  EXPECT_EQ(fw_rename("0:\\new.dat", "0:\\old.dat", &err), -1);
  EXPECT_EQ(err, EIO);
  EXPECT_EQ(root.read("d0/old.dat"), "old");
}

TEST_F(Files, TransfersStayInsideTheirBlock) {
  root.write("d0/long", std::string(400, 'L'));
  const int32_t handle = fw_open("0:\\long", kOpenRead, kModeRead, &err);
  auto* block = static_cast<uint8_t*>(fw_alloc(256));
  EXPECT_EQ(fault_of([&] { fw_read(handle, block, 300, &err); }),
            "read (0x0B): 300 bytes at @1 run past the end of @1 (256 bytes)");
  EXPECT_EQ(fault_of([&] { fw_read(handle, block + 6, 251, &err); }),
            "read (0x0B): 251 bytes at @1+6 run past the end of @1 (256 bytes)");
  EXPECT_EQ(fw_read(handle, block, 256, &err), 256);
  fw_close(handle, &err);

  const int32_t writer = fw_open("0:\\out", kOpenCreate, kModeCreate, &err);
  EXPECT_EQ(fault_of([&] { fw_write(writer, block, 257, &err); }),
            "write (0x0C): 257 bytes at @1 run past the end of @1 (256 bytes)");
  fw_close(writer, &err);
  EXPECT_EQ(root.read("d0/out"), "");
  fw_free(block);
}

TEST_F(Files, FailuresToOrder) {
  root.write("d0/data", "0123456789");
  struct Case {
    const char* name;
    void (*request)();
    Operation operation;
    std::vector<int32_t> results;  // of four calls in a row; -1 is a failed open
    int32_t error;                 // in the error word after a failed call
  };
  static const Case kCases[] = {
      {"next open of the path",
       [] { fail_next(Operation::open, "\\data"); },
       Operation::open,
       {-1, 0, 0, 0},
       EIO},
      {"another path",
       [] { fail_next(Operation::open, "Plinkor"); },
       Operation::open,
       {0, 0, 0, 0},
       0},
      {"second open",
       [] { fail_nth(Operation::open, 2, ENOSPC); },
       Operation::open,
       {0, -1, 0, 0},
       ENOSPC},
      {"third read", [] { fail_nth(Operation::read, 3); }, Operation::read, {4, 4, 0, 2}, EIO},
      {"next read of the path",
       [] { fail_next(Operation::read, "data"); },
       Operation::read,
       {0, 4, 4, 2},
       EIO},
      {"next write", [] { fail_next(Operation::write, ""); }, Operation::write, {0, 4, 4, 4}, EIO},
      {"withdrawn",
       [] {
         fail_nth(Operation::read, 1);
         clear_failures();
       },
       Operation::read,
       {4, 4, 2, 0},
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    reset_files({.drives = {{0, root.path() / "d0"}}});
    root.write("d0/data", "0123456789");
    c.request();
    const bool writing = c.operation == Operation::write;
    const int32_t handle =
        c.operation == Operation::open
            ? -1
            : fw_open("0:\\data", writing ? kOpenCreate : kOpenRead, kModeCreate, &err);
    std::vector<int32_t> results;
    int32_t failed_with = 0;
    for (int call = 0; call < 4; ++call) {
      char buffer[4] = {'a', 'b', 'c', 'd'};
      err = -1;
      int32_t result = 0;
      if (c.operation == Operation::open) {
        const int32_t opened = fw_open("0:\\data", kOpenRead, 0, &err);
        result = opened < 0 ? -1 : 0;
        int32_t closed = 0;
        fw_close(opened, &closed);
      } else if (writing) {
        result = fw_write(handle, buffer, 4, &err);
      } else {
        result = fw_read(handle, buffer, 4, &err);
      }
      results.push_back(result);
      if (err != 0) failed_with = err;
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(failed_with, c.error);
    fw_close(handle, &err);
  }
}

TEST_F(Files, TracesEveryCall) {
  root.write("d0/data", "0123456789");
  std::vector<std::string> lines;
  set_now_us(0);
  set_trace_sink([&](std::string_view line) { lines.emplace_back(line); });
  void* block = fw_alloc(8);
  const int32_t handle = fw_open("0:\\data", kOpenRead, kModeRead, &err);
  fw_read(handle, block, 8, &err);
  fw_seek(handle, 2, 0, &err, &err);
  fw_write(handle, block, 1, &err);
  fw_close(handle, &err);
  fw_unlink("0:\\none", &err);
  fw_rename("0:\\none", "0:\\data", &err);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "0 0x14 alloc 8 = @1",
                       "0 0xA open \"0:\\\\data\" 32768 128 * = 0",
                       "0 0xB read 0 @1 8 * = 8",
                       "0 0xF seek 0 2 0 * * = 2",
                       "0 0xC write 0 @1 1 * = 0",
                       "0 0xD close 0 *",
                       "0 0x16B unlink \"0:\\\\none\" *",
                       "0 0x16C rename \"0:\\\\none\" \"0:\\\\data\" * = -1",
                   }));
}

}  // namespace
}  // namespace host::fw
