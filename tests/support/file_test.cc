#include "support/file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_size_limit.h"
#include "tests/forked_child.h"
#include "tests/other_user.h"
#include "tests/support/file_system_fake.h"
#include "tests/test_support.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

int entriesIn(const std::string& dir) {
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++entries;
  }
  return entries;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string linkText(const std::string& link) {
  return fs::read_symlink(link).string();
}

// A socket file at `path`, left behind by a listener that is gone.
void makeSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// Sets the process's file-creation mask for a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(ReadFile, ReadsWholeFileOrNamesThePath) {
  TempDir dir;
  std::string path = dir.write("a.txt", std::string("x\0y", 3));
  auto text = support::readFile(path);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, std::string("x\0y", 3));

  auto missing = support::readFile(dir.path() + "/none.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "open " + dir.path() + "/none.json: No such file or directory");
}

TEST(ReadFile, RefusesAFileBeyondTheLimitAndADirectory) {
  TempDir dir;
  std::string exact = dir.write("exact.json", std::string(100, 'a'));
  std::string over = dir.write("over.json", std::string(101, 'a'));
  auto atLimit = support::readFile(exact, 100);
  ASSERT_TRUE(atLimit.ok());
  EXPECT_EQ(atLimit->size(), 100u);

  auto beyond = support::readFile(over, 100);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().message, "read " + over + ": file is larger than 100 bytes");

  auto directory = support::readFile(dir.mkdir("sub"));
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message, "read " + dir.path() + "/sub: Is a directory");
}

TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // A character device, reached through a link.
  const std::string device = dir.path() + "/device.json";
  fs::create_symlink("/dev/null", device);
  for (const std::string& path : {fifo, device}) {
    bool waited = false;
    auto text = testing_support::readingWithoutWaiting(
        fifo, [&path] { return support::readFile(path); }, waited);
    EXPECT_FALSE(waited) << path;
    ASSERT_FALSE(text.ok()) << path;
    EXPECT_EQ(text.error().message, "read " + path + ": not a regular file");
  }
}

TEST(ReadFile, ReadsAFileWhoseFileSystemHonoursNonBlocking) {
  TempDir dir;
  const std::string path = dir.write("desktop.json", R"({"Width":1280})");
  file_system_fake::NonBlockingFilesRefuseReads fileSystem;
  // The fake is in force: the file read without blocking gives nothing.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char byte;
  EXPECT_EQ(::read(fd, &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  ::close(fd);

  auto text = support::readFile(path);
  ASSERT_TRUE(text.ok()) << text.error().message;
  EXPECT_EQ(*text, R"({"Width":1280})");
}

// A signal that comes while the text is read interrupts a read before
// anything came; the read is made again, and the whole text comes back.
TEST(ReadFile, ReadsTheWholeTextThroughInterruptedReads) {
  TempDir dir;
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += std::to_string(i) + ",";
  const std::string path = dir.write("window-state.json", text);
  file_system_fake::ReadsInterrupted signals;

  auto got = support::readFile(path);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, text);
  // Every block of the text, and its end, came after an interrupted read.
  EXPECT_GE(signals.count(), 5);
}

TEST(ReadFile, HoldsAFileWithoutAKnownSizeToTheLimit) {
  // /proc files report a size of 0 and are only found long by reading them.
  auto status = support::readFile("/proc/self/status", 8);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "read /proc/self/status: file is larger than 8 bytes");
}

// This process's address space in bytes, as the system counts it against
// RLIMIT_AS.
size_t addressSpaceInUse() {
  const std::string statm = testing_support::readAll("/proc/self/statm");
  return std::stoul(statm) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A text that does not fit in memory is an error of the read, whatever the
// limit asked for, never an exception that ends the program. Each read runs
// in a child, whose end by std::terminate would show as SIGABRT.
TEST(ReadFile, TextThatDoesNotFitInMemoryIsAnError) {
  struct Case {
    const char* name;
    off_t fileSize;      // sparse: it takes no room on the disk
    off_t reportedSize;  // what fstat says, when not the file's own size
    bool underMemoryLimit;
  };
  const Case cases[] = {
    // More than any memory holds: the room for it cannot be had
    // (std::bad_alloc; a library whose strings hold fewer bytes than the
    // largest file size throws std::length_error instead).
    {"a size beyond any memory", 16, std::numeric_limits<off_t>::max(), false},
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' allocators end the process rather than throw
    // std::bad_alloc, so only this build can run out of memory and go on.
    {"a file larger than the memory left", off_t{512} << 20, -1, true},
#endif
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.path() + "/desktop.json";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, c.fileSize), 0);
    ::close(fd);
    std::optional<file_system_fake::SizeReported> size;
    if (c.reportedSize >= 0) size.emplace(c.reportedSize);
    auto outcome = testing_support::inForkedChild([&] {
      if (c.underMemoryLimit) {
        const rlim_t room = addressSpaceInUse() + (64u << 20);
        const rlimit limit{room, room};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
      }
      auto text = support::readFile(path);
      return text ? "read " + std::to_string(text->size()) + " bytes" : text.error().message;
    });
    ASSERT_TRUE(outcome.text) << c.name << ": " << outcome.describe();
    EXPECT_EQ(*outcome.text, "read " + path + ": Cannot allocate memory") << c.name;
  }
}

TEST(WriteFileAtomic, ReplacesWholeWithMode0644AndCreatesDirectories) {
  TempDir dir;
  ScopedUmask mask(022);
  std::string path = dir.path() + "/new/sub/state.json";
  ASSERT_TRUE(support::writeFileAtomic(path, "old").ok());
  ASSERT_TRUE(support::writeFileAtomic(path, "new text").ok());
  EXPECT_EQ(testing_support::readAll(path), "new text");

  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(modeOf(dir.path() + "/new"), 0755u);
  // Nothing but the target is left behind.
  EXPECT_EQ(entriesIn(dir.path() + "/new/sub"), 1);
}

TEST(WriteFileAtomic, FailedRenameLeavesNoTemporaryFileAndNamesTheTarget) {
  TempDir dir;
  // A non-empty directory where the file should go cannot be replaced.
  dir.mkdir("blocked.json/inner");
  std::string path = dir.path() + "/blocked.json";
  auto status = support::writeFileAtomic(path, "new");
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().message.starts_with("rename " + path + ": "))
      << status.error().message;
  EXPECT_EQ(status.error().message.find(".tmp-"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir.path() + "/blocked.json/inner"));
  EXPECT_EQ(entriesIn(dir.path()), 1);
}

TEST(WriteFileAtomic, NewFileGets0644WithinTheCreationMask) {
  struct Case {
    mode_t mask;
    mode_t expected;
  };
  for (const Case& c : {Case{022, 0644}, Case{027, 0640}, Case{077, 0600}, Case{0, 0644}}) {
    TempDir dir;
    ScopedUmask mask(c.mask);
    std::string path = dir.path() + "/desktop.json";
    ASSERT_TRUE(support::writeFileAtomic(path, "{}").ok());
    EXPECT_EQ(modeOf(path), c.expected) << "umask " << std::oct << c.mask;
  }
}

// The new text may be meant for fewer eyes than 0644 lets in: until its
// final mode is set, no one but the owner can open the temporary file (nor
// lock it, nor read it).
TEST(WriteFileAtomic, TheTemporaryFileIsTheOwnersAloneUntilItsModeIsSet) {
  struct Case {
    bool existing;
    mode_t mode;  // of the existing file
    mode_t mask;
    mode_t expected;
  };
  for (const Case& c : {Case{false, 0, 0, 0644}, Case{false, 0, 022, 0644},
                        Case{true, 0666, 0, 0666}, Case{true, 0640, 022, 0640}}) {
    TempDir dir;
    ScopedUmask mask(c.mask);
    const std::string path = dir.path() + "/desktop.json";
    if (c.existing) {
      dir.write("desktop.json", "old");
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    file_system_fake::OthersLockFirst watch(dir.path(), 0);
    ASSERT_TRUE(support::writeFileAtomic(path, "new").ok());
    EXPECT_EQ(watch.modesSeen(), std::vector<mode_t>{0600}) << "umask " << std::oct << c.mask;
    EXPECT_EQ(modeOf(path), c.expected) << "umask " << std::oct << c.mask;
  }
}

// Where the file system keeps no modes, a new file is still written, and
// stays as it was made: its owner's alone. An existing file's mode that
// cannot be kept fails the write, which leaves the file as it was.
TEST(WriteFileAtomic, AModeTheFileSystemRefusesIsNeverMoreOpenThanMeant) {
  TempDir dir;
  ScopedUmask mask(022);
  const std::string fresh = dir.path() + "/fresh.json";
  const std::string kept = dir.write("kept.json", "old");
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  file_system_fake::ModesRefused fileSystem;

  auto written = support::writeFileAtomic(fresh, "new");
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(testing_support::readAll(fresh), "new");
  EXPECT_EQ(modeOf(fresh), 0600u);

  auto refused = support::writeFileAtomic(kept, "new");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "chmod " + kept + ": Operation not permitted");
  EXPECT_EQ(testing_support::readAll(kept), "old");
  EXPECT_EQ(entriesIn(dir.path()), 2);
}

TEST(WriteFileAtomic, ExistingFileKeepsItsMode) {
  for (mode_t mode : {0600, 0640, 0444, 0755, 0666}) {
    TempDir dir;
    ScopedUmask mask(022);
    std::string path = dir.write("state.json", "old");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(support::writeFileAtomic(path, "new").ok());
    EXPECT_EQ(testing_support::readAll(path), "new");
    EXPECT_EQ(modeOf(path), mode) << std::oct << mode;
  }
}

TEST(WriteFileAtomic, WritesThroughARelativeLinkAndKeepsIt) {
  TempDir dir;
  std::string target = dir.write("real/window-state.json", "old");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  std::string link = dir.path() + "/window-state.json";
  fs::create_symlink("real/window-state.json", link);

  ASSERT_TRUE(support::writeFileAtomic(link, "new").ok());
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(linkText(link), "real/window-state.json");
  EXPECT_EQ(testing_support::readAll(target), "new");
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(entriesIn(dir.path() + "/real"), 1);
  EXPECT_EQ(entriesIn(dir.path()), 2);
}

TEST(WriteFileAtomic, FollowsAChainOfLinksToTheEnd) {
  TempDir dir;
  std::string target = dir.write("dotfiles/desktop.json", "old");
  std::string middle = dir.path() + "/middle.json";
  std::string link = dir.path() + "/desktop.json";
  fs::create_symlink(target, middle);  // absolute
  fs::create_symlink("middle.json", link);

  ASSERT_TRUE(support::writeFileAtomic(link, "new").ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(middle));
  EXPECT_EQ(testing_support::readAll(target), "new");
}

TEST(WriteFileAtomic, ADanglingLinkCreatesItsTarget) {
  TempDir dir;
  ScopedUmask mask(022);
  std::string link = dir.path() + "/desktop.json";
  fs::create_symlink("synced/desktop.json", link);

  ASSERT_TRUE(support::writeFileAtomic(link, "new").ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing_support::readAll(dir.path() + "/synced/desktop.json"), "new");
  EXPECT_EQ(modeOf(dir.path() + "/synced/desktop.json"), 0644u);
}

TEST(WriteFileAtomic, ARelativeTargetClimbsTheRealDirectoryTree) {
  // settings/ is a link into store/deep/; from there "../x.json" is
  // store/x.json, not the x.json beside settings/ that the spelling suggests.
  TempDir dir;
  dir.mkdir("store/deep");
  fs::create_directory_symlink(dir.path() + "/store/deep", dir.path() + "/settings");
  fs::create_symlink("../x.json", dir.path() + "/store/deep/window-state.json");

  ASSERT_TRUE(support::writeFileAtomic(dir.path() + "/settings/window-state.json", "new").ok());
  EXPECT_EQ(testing_support::readAll(dir.path() + "/store/x.json"), "new");
  EXPECT_FALSE(fs::exists(dir.path() + "/x.json"));
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/store/deep/window-state.json"));
}

TEST(WriteFileAtomic, AnErrorThroughALinkNamesItsTarget) {
  TempDir dir;
  dir.mkdir("taken/inner");
  std::string link = dir.path() + "/state.json";
  fs::create_symlink("taken", link);

  auto status = support::writeFileAtomic(link, "new");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "open " + dir.path() + "/taken: not a regular file");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(entriesIn(dir.path()), 2);
}

// A link may lead the user's state to a FIFO, a device, a socket or a
// directory: none of them is replaced by a file, however many links away.
TEST(WriteFileAtomic, ThroughALinkReplacesNothingButAFile) {
  enum Node { fifo, socket, directory, chainToFifo };
  for (Node node : {fifo, socket, directory, chainToFifo}) {
    TempDir dir;
    const std::string end = dir.path() + "/end";
    switch (node) {
      case fifo:
      case chainToFifo:
        ASSERT_EQ(::mkfifo(end.c_str(), 0644), 0);
        break;
      case socket:
        ASSERT_NO_FATAL_FAILURE(makeSocket(end));
        break;
      case directory:
        dir.mkdir("end");
        break;
    }
    const std::string link = dir.path() + "/desktop.json";
    if (node == chainToFifo) {
      fs::create_symlink(end, dir.path() + "/middle");
      fs::create_symlink("middle", link);
    } else {
      fs::create_symlink("end", link);
    }
    struct stat before;
    ASSERT_EQ(::lstat(end.c_str(), &before), 0);
    const int entries = entriesIn(dir.path());

    auto status = support::writeFileAtomic(link, "{}");
    ASSERT_FALSE(status.ok()) << node;
    EXPECT_EQ(status.error().message, "open " + end + ": not a regular file");
    struct stat after;
    ASSERT_EQ(::lstat(end.c_str(), &after), 0) << node;
    EXPECT_EQ(after.st_ino, before.st_ino) << node;
    EXPECT_EQ(after.st_mode, before.st_mode) << node;
    EXPECT_TRUE(fs::is_symlink(link)) << node;
    EXPECT_EQ(entriesIn(dir.path()), entries) << node;
  }
}

// What stands right at the name is left alone just as what a link leads to.
TEST(WriteFileAtomic, AtTheNameReplacesNothingButAFile) {
  enum Node { fifo, socket };
  for (Node node : {fifo, socket}) {
    TempDir dir;
    const std::string path = dir.path() + "/window-state.json";
    if (node == fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else {
      ASSERT_NO_FATAL_FAILURE(makeSocket(path));
    }
    struct stat before;
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    auto status = support::writeFileAtomic(path, "{}");
    ASSERT_FALSE(status.ok()) << node;
    EXPECT_EQ(status.error().message, "open " + path + ": not a regular file");
    struct stat after;
    ASSERT_EQ(::lstat(path.c_str(), &after), 0) << node;
    EXPECT_EQ(after.st_ino, before.st_ino) << node;
    EXPECT_EQ(after.st_mode, before.st_mode) << node;
    EXPECT_EQ(entriesIn(dir.path()), 1) << node;
  }
}

// The name is looked at once more right before the rename, which would
// replace whatever stands there but a directory.
TEST(WriteFileAtomic, AFifoMadeWhileTheTextIsWrittenIsNotReplaced) {
  TempDir dir;
  const std::string path = dir.path() + "/window-state.json";
  file_system_fake::FifoAppears meanwhile(path);

  auto status = support::writeFileAtomic(path, "{}");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "open " + path + ": not a regular file");
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entriesIn(dir.path()), 1);
}

// A link put at the name in place of the file meanwhile is left as the user
// put it, as a FIFO is.
TEST(WriteFileAtomic, ALinkMadeWhileTheTextIsWrittenIsNotReplaced) {
  TempDir dir;
  const std::string path = dir.write("window-state.json", "old");
  const std::string elsewhere = dir.write("synced/window-state.json", "synced");
  file_system_fake::LinkAppears meanwhile(path, "synced/window-state.json");

  auto status = support::writeFileAtomic(path, "{}");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "open " + path + ": not a regular file");
  ASSERT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(linkText(path), "synced/window-state.json");
  EXPECT_EQ(testing_support::readAll(elsewhere), "synced");
  EXPECT_EQ(entriesIn(dir.path()), 2);
  EXPECT_EQ(entriesIn(dir.path() + "/synced"), 1);
}

// A file this process may not write is left as it is, and the write fails as
// a plain write would: the rename that puts the new text in place asks only
// the directory, which is the writer's here. Played by another user in a
// directory of their own; root may write any file, and does.
TEST(WriteFileAtomic, WritesOnlyAFileThisProcessMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  // A user of this test's own: no other test limits it.
  constexpr uid_t user = 4330;
  constexpr uid_t root = 0;
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool asRoot;
    bool throughLink;
    bool written;
    mode_t modeAfter;
  };
  const Case cases[] = {
      {"the user's 0644", user, 0644, false, false, true, 0644},
      {"the user's, write only", user, 0200, false, false, true, 0200},
      {"the user's, made read-only", user, 0444, false, false, false, 0444},
      {"the user's, owner read-only", user, 0400, false, false, false, 0400},
      {"read-only, through a link", user, 0444, false, true, false, 0444},
      {"root's 0644", root, 0644, false, false, false, 0644},
      // Written, but the new file cannot be root's group's: it gets none of
      // the group's bits.
      {"root's, open to all", root, 0666, false, false, true, 0606},
      {"read-only, written by root", user, 0444, true, false, true, 0444},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(::chown(dir.path().c_str(), user, user), 0);
    const std::string target = dir.write("real/window-state.json", "old");
    const std::string realDir = dir.path() + "/real";
    ASSERT_EQ(::chown(realDir.c_str(), user, user), 0);
    ASSERT_EQ(::chown(target.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    std::string path = target;
    if (c.throughLink) {
      path = dir.path() + "/window-state.json";
      fs::create_symlink("real/window-state.json", path);
    }
    auto write = [&path] {
      auto status = support::writeFileAtomic(path, "new");
      return status ? std::string("written") : status.error().message;
    };
    auto outcome =
        c.asRoot ? testing_support::inForkedChild(write) : testing_support::asUser(user, write);

    ASSERT_TRUE(outcome.text) << c.name << ": " << outcome.describe();
    EXPECT_EQ(*outcome.text, c.written ? "written" : "open " + target + ": Permission denied")
        << c.name;
    EXPECT_EQ(testing_support::readAll(target), c.written ? "new" : "old") << c.name;
    EXPECT_EQ(modeOf(target), c.modeAfter) << c.name;
    EXPECT_EQ(entriesIn(realDir), 1) << c.name;
    if (c.throughLink) {
      EXPECT_TRUE(fs::is_symlink(path)) << c.name;
    }
  }
}

// A read lease on a file, held by another process (a backup or a sync tool)
// for the scope: a forked child that ignores the signal asking it to let go.
// After a guard it lets go all the same, so that a write which waits for the
// lease to be broken fails its test rather than hang it.
class ReadLeaseHeldElsewhere : public testing_support::HeldInChild {
 public:
  explicit ReadLeaseHeldElsewhere(const std::string& path)
      : HeldInChild(
            [&path](int&, int&) {
              ::signal(SIGIO, SIG_IGN);
              // A read lease needs a descriptor open for reading only.
              const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
              return fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
            },
            std::chrono::seconds(10)) {}
};

// Opening a file that another process holds a lease on, for writing, waits
// until the holder lets go or the system's lease-break time (45 s by
// default) has passed. The writer asks without waiting: such a file is
// refused at once, as one that may not be written now, and stays as it is.
TEST(WriteFileAtomic, AFileUnderALeaseIsRefusedAtOnce) {
  TempDir dir;
  const std::string path = dir.write("window-state.json", "old");
  ReadLeaseHeldElsewhere lease(path);
  ASSERT_TRUE(lease.held()) << "no lease on " << path;

  auto status = support::writeFileAtomic(path, "new");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "open " + path + ": " + std::strerror(EWOULDBLOCK));
  EXPECT_EQ(testing_support::readAll(path), "old");
  EXPECT_EQ(entriesIn(dir.path()), 1);
}

// Under a limit on the size of files, with the disposition of SIGXFSZ that
// the application sets, a text beyond the limit is an error of the write:
// the old file stays and the temporary file goes. One byte over fails after
// a short write, a text at the limit is written.
TEST(WriteFileAtomic, ATextBeyondTheFileSizeLimitFailsAndKeepsTheOldFile) {
  constexpr rlim_t kLimit = 64;
  for (size_t size : {size_t{kLimit}, size_t{kLimit + 1}, size_t{100000}}) {
    TempDir dir;
    const std::string path = dir.write("window-state.json", "old");
    auto outcome = testing_support::inForkedChild([&] {
      support::failWritesBeyondFileSizeLimit();
      const rlimit limit{kLimit, kLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
      auto status = support::writeFileAtomic(path, std::string(size, 'x'));
      return status ? std::string("written") : status.error().message;
    });
    ASSERT_TRUE(outcome.text) << size << " bytes: " << outcome.describe();
    const bool fits = size <= kLimit;
    EXPECT_EQ(*outcome.text, fits ? "written" : "write " + path + ": File too large") << size;
    EXPECT_EQ(testing_support::readAll(path), fits ? std::string(size, 'x') : "old") << size;
    EXPECT_EQ(entriesIn(dir.path()), 1) << size;
  }
}

// The group that may read an existing file is the one that may read the new
// text. Where the writer cannot give the new file that group, it gets none of
// the group's bits rather than pass them to the writer's own group.
TEST(WriteFileAtomic, ExistingFileKeepsItsGroupOrGivesTheGroupNothing) {
  const gid_t own = ::getegid();
  const gid_t other = testing_support::kOtherUser;
  struct Case {
    mode_t mode;
    gid_t group;
    bool groupsRefused;
    mode_t expectedMode;
    gid_t expectedGroup;
  };
  const std::vector<Case> cases = {
      {0640, other, false, 0640, other}, {02750, other, false, 02750, other},
      {0640, other, true, 0600, own},    {02770, other, true, 0700, own},
      {0640, own, true, 0640, own},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.write("desktop.json", "old");
    ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    std::optional<file_system_fake::GroupsRefused> refused;
    if (c.groupsRefused) refused.emplace();

    auto status = support::writeFileAtomic(path, "new");
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(testing_support::readAll(path), "new");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expectedMode)
        << std::oct << c.mode << " refused " << c.groupsRefused;
    EXPECT_EQ(st.st_gid, c.expectedGroup) << std::oct << c.mode << " refused " << c.groupsRefused;
  }
}

TEST(WriteFileAtomic, ALinkLoopFailsAndChangesNothing) {
  TempDir dir;
  std::string a = dir.path() + "/a.json";
  std::string b = dir.path() + "/b.json";
  fs::create_symlink("b.json", a);
  fs::create_symlink("a.json", b);

  auto status = support::writeFileAtomic(a, "new");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "open " + a + ": Too many levels of symbolic links");
  EXPECT_EQ(linkText(a), "b.json");
  EXPECT_EQ(linkText(b), "a.json");
  EXPECT_EQ(entriesIn(dir.path()), 2);
}

TEST(WriteFileAtomic, ReadersNeverSeeATornFile) {
  TempDir dir;
  std::string path = dir.path() + "/window-state.json";
  std::vector<std::string> texts;
  for (char c : std::string("abcd")) texts.push_back(std::string(200000, c));
  ASSERT_TRUE(support::writeFileAtomic(path, texts[0]).ok());

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      auto text = support::readFile(path);
      if (!text.ok()) {
        ++torn;
        continue;
      }
      bool whole = false;
      for (const std::string& t : texts) whole = whole || *text == t;
      if (!whole) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (const std::string& t : texts) {
    writers.emplace_back([&path, &t] {
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(support::writeFileAtomic(path, t).ok());
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(entriesIn(dir.path()), 1);
}

// How many descriptors of this process are open on `dir` or a file in it.
int descriptorsIn(const std::string& dir) {
  const std::string real = fs::canonical(dir).string();
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code gone;
    const std::string target = fs::read_symlink(entry.path(), gone).string();
    if (target == real || target.starts_with(real + "/")) ++count;
  }
  return count;
}

// The application reads and writes these files for as long as it runs: no
// read or write, whether it succeeds or fails, leaves a descriptor open.
TEST(WholeFiles, ReadsAndWritesLeaveNoDescriptorOpen) {
  TempDir dir;
  const std::string file = dir.write("desktop.json", "{}");
  const std::string fifo = dir.path() + "/fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string subdir = dir.mkdir("sub");
  const std::string blocked = dir.mkdir("blocked.json/inner");
  {
    // Each descriptor on a file in the directory is counted.
    const int before = descriptorsIn(dir.path());
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(descriptorsIn(dir.path()), before + 1);
    ::close(fd);
  }
  struct Case {
    const char* name;
    // Whether it came out as meant; `round` counts from 0.
    std::function<bool(int round)> run;
  };
  const Case cases[] = {
      {"a read", [&](int) { return support::readFile(file).ok(); }},
      {"a read beyond the limit", [&](int) { return !support::readFile(file, 1).ok(); }},
      {"a read of a FIFO", [&](int) { return !support::readFile(fifo).ok(); }},
      {"a read of a directory", [&](int) { return !support::readFile(subdir).ok(); }},
      {"a new file written",
       [&](int round) {
         const std::string fresh = dir.path() + "/new-" + std::to_string(round) + ".json";
         return support::writeFileAtomic(fresh, "{}").ok();
       }},
      {"a file written over", [&](int) { return support::writeFileAtomic(file, "{}").ok(); }},
      {"a write whose rename fails",
       [&](int) { return !support::writeFileAtomic(dir.path() + "/blocked.json", "{}").ok(); }},
  };
  for (const Case& c : cases) {
    const int before = descriptorsIn(dir.path());
    for (int round = 0; round < 30; ++round) ASSERT_TRUE(c.run(round)) << c.name;
    EXPECT_EQ(descriptorsIn(dir.path()), before) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(blocked));
}

}  // namespace
