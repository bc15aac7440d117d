#include "tests/support/file_system_fake.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The system's own calls, as the linker's --wrap names them.
extern "C" ssize_t __real_read(int fd, void* buf, size_t count);
extern "C" int __real_fstat(int fd, struct stat* st);
extern "C" int __real_flock(int fd, int operation);
extern "C" int __real_fchmod(int fd, mode_t mode);
extern "C" int __real_fchown(int fd, uid_t owner, gid_t group);

namespace file_system_fake {
namespace {

std::atomic<bool> nonBlockingFilesRefuse{false};
std::atomic<bool> modesRefused{false};
std::atomic<bool> groupsRefused{false};
// The thread whose reads are interrupted, how many reads it made since, and
// how many of them were interrupted.
std::atomic<std::thread::id> interruptedThread{};
std::atomic<int> readsSeen{0};
std::atomic<int> interruptions{0};
// Negative while sizes are reported as they are.
std::atomic<off_t> reportedSize{-1};

// What another process puts at a name while a write is going on there.
struct Appearing {
  std::mutex mutex;
  std::string path;        // empty once made, or when none is to be
  std::string linkTarget;  // empty for a FIFO
};

Appearing& appearing() {
  static Appearing state;
  return state;
}

void arm(const std::string& path, const std::string& linkTarget) {
  std::lock_guard<std::mutex> guard(appearing().mutex);
  appearing().path = path;
  appearing().linkTarget = linkTarget;
}

void disarm() {
  std::lock_guard<std::mutex> guard(appearing().mutex);
  appearing().path.clear();
}

void makeAppearing() {
  Appearing& state = appearing();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (state.path.empty()) return;
  if (state.linkTarget.empty()) {
    (void)::mkfifo(state.path.c_str(), 0644);
  } else {
    // Made beside it and renamed over the name, as a link is put in place of
    // a file in one step.
    const std::string made = state.path + ".link";
    if (::symlink(state.linkTarget.c_str(), made.c_str()) == 0 &&
        ::rename(made.c_str(), state.path.c_str()) != 0) {
      (void)::unlink(made.c_str());
    }
  }
  state.path.clear();
}

struct Lockers {
  std::mutex mutex;
  bool armed = false;
  std::string dir;
  int left = 0;
  int taken = 0;
  std::vector<int> held;
  std::vector<mode_t> modes;
};

Lockers& lockers() {
  static Lockers state;
  return state;
}

// Every other read of the interrupted thread, the first among them.
bool interruptsRead() {
  if (interruptedThread.load() != std::this_thread::get_id()) return false;
  if (readsSeen.fetch_add(1) % 2 != 0) return false;
  interruptions.fetch_add(1);
  return true;
}

bool refusesRead(int fd) {
  if (!nonBlockingFilesRefuse.load()) return false;
  struct stat st;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::string openPath(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

// Called before the program locks `fd`.
void lookBeforeLock(int fd) {
  Lockers& state = lockers();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (!state.armed || std::filesystem::path(openPath(fd)).parent_path() != state.dir) return;
  struct stat st;
  if (::fstat(fd, &st) == 0) state.modes.push_back(st.st_mode & 07777);
  if (state.left == 0) return;
  // Opening the descriptor's own entry in /proc gives a new open file of the
  // same file, whatever has become of its name.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  int other = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (other < 0) return;
  if (__real_flock(other, LOCK_EX | LOCK_NB) != 0) {
    ::close(other);
    return;
  }
  state.held.push_back(other);
  --state.left;
  ++state.taken;
}

}  // namespace

NonBlockingFilesRefuseReads::NonBlockingFilesRefuseReads() {
  nonBlockingFilesRefuse = true;
}
NonBlockingFilesRefuseReads::~NonBlockingFilesRefuseReads() {
  nonBlockingFilesRefuse = false;
}

ReadsInterrupted::ReadsInterrupted() {
  readsSeen = 0;
  interruptions = 0;
  interruptedThread = std::this_thread::get_id();
}
ReadsInterrupted::~ReadsInterrupted() {
  interruptedThread = std::thread::id();
}
int ReadsInterrupted::count() const {
  return interruptions.load();
}

ModesRefused::ModesRefused() {
  modesRefused = true;
}
ModesRefused::~ModesRefused() {
  modesRefused = false;
}

GroupsRefused::GroupsRefused() {
  groupsRefused = true;
}
GroupsRefused::~GroupsRefused() {
  groupsRefused = false;
}

SizeReported::SizeReported(off_t size) {
  reportedSize = size;
}
SizeReported::~SizeReported() {
  reportedSize = -1;
}

FifoAppears::FifoAppears(const std::string& path) {
  arm(path, "");
}
FifoAppears::~FifoAppears() {
  disarm();
}

LinkAppears::LinkAppears(const std::string& path, const std::string& target) {
  arm(path, target);
}
LinkAppears::~LinkAppears() {
  disarm();
}

OthersLockFirst::OthersLockFirst(const std::string& dir, int count) {
  Lockers& state = lockers();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.armed = true;
  state.dir = std::filesystem::canonical(dir).string();
  state.left = count;
  state.taken = 0;
  state.modes.clear();
}

OthersLockFirst::~OthersLockFirst() {
  release();
  std::lock_guard<std::mutex> guard(lockers().mutex);
  lockers().armed = false;
}

void OthersLockFirst::release() {
  Lockers& state = lockers();
  std::lock_guard<std::mutex> guard(state.mutex);
  for (int fd : state.held) ::close(fd);
  state.held.clear();
  state.left = 0;
}

int OthersLockFirst::taken() const {
  std::lock_guard<std::mutex> guard(lockers().mutex);
  return lockers().taken;
}

std::vector<mode_t> OthersLockFirst::modesSeen() const {
  std::lock_guard<std::mutex> guard(lockers().mutex);
  return lockers().modes;
}

}  // namespace file_system_fake

extern "C" ssize_t __wrap_read(int fd, void* buf, size_t count) {
  if (file_system_fake::interruptsRead()) {
    errno = EINTR;
    return -1;
  }
  if (file_system_fake::refusesRead(fd)) {
    errno = EAGAIN;
    return -1;
  }
  return __real_read(fd, buf, count);
}

extern "C" int __wrap_fstat(int fd, struct stat* st) {
  const int result = __real_fstat(fd, st);
  const off_t size = file_system_fake::reportedSize.load();
  if (result == 0 && size >= 0 && S_ISREG(st->st_mode)) st->st_size = size;
  return result;
}

extern "C" int __wrap_flock(int fd, int operation) {
  file_system_fake::lookBeforeLock(fd);
  return __real_flock(fd, operation);
}

extern "C" int __wrap_fchmod(int fd, mode_t mode) {
  file_system_fake::makeAppearing();
  if (file_system_fake::modesRefused.load()) {
    errno = EPERM;
    return -1;
  }
  return __real_fchmod(fd, mode);
}

extern "C" int __wrap_fchown(int fd, uid_t owner, gid_t group) {
  if (file_system_fake::groupsRefused.load()) {
    errno = EPERM;
    return -1;
  }
  return __real_fchown(fd, owner, group);
}
