// A user of the tests' own for a process that runs under a process limit.
// The limit counts every process and thread of its user on the machine: a
// process that another test run, or some other program, runs as that user
// would take the limited process's threads. A claim takes a user that no
// process has, and holds it by a lock for as long as the claim lives, so that
// runs side by side never take one user.
//
// The lock is a name in the abstract namespace of local sockets: no file
// that anyone could put in the way, never waited for (a name that is held
// fails at once), and gone with the descriptor that holds it, however its
// process ends. The users a claim looks at are bounded, so a machine where
// every one is taken fails the claim with a clear error.
#pragma once

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

// The users that claims are taken from.
inline constexpr uid_t kFirstClaimableUser = 4400;
inline constexpr uid_t kClaimableUsers = 64;

namespace user_claim_detail {

// Whether any process on the machine runs as `user` by any of its ids, one
// that ended but was not yet collected among them (it still counts against
// the limit). One that cannot be looked at counts too.
inline bool anyProcessOf(uid_t user) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return true;
  bool found = false;
  while (const dirent* entry = ::readdir(processes)) {
    if (found) break;
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("Uid:")) continue;
      std::istringstream ids(line.substr(4));
      for (uid_t id; ids >> id;) found = found || id == user;
      break;
    }
  }
  ::closedir(processes);
  return found;
}

// The descriptor that holds the lock of `user`, or -1 when someone else
// holds it (or no socket can be had).
inline int lockOf(uid_t user) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const std::string name = "brovik-dira-tests/user/" + std::to_string(user);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A name that starts with a zero byte is abstract: it makes no file.
  name.copy(addr.sun_path + 1, sizeof addr.sun_path - 1);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace user_claim_detail

class UserClaim {
 public:
  // Claims the first of the `count` users from `first` on whose lock is
  // free and that no process has; ok() says whether one was.
  explicit UserClaim(uid_t first = kFirstClaimableUser, uid_t count = kClaimableUsers) {
    using namespace user_claim_detail;
    for (uid_t user = first; user < first + count; ++user) {
      const int lock = lockOf(user);
      if (lock < 0) continue;
      // Looked at while the lock is held: from here on no other claim takes
      // the user, and a process that had it is seen.
      if (!anyProcessOf(user)) {
        lock_ = lock;
        user_ = user;
        return;
      }
      ::close(lock);
    }
    error_ = "no user free among " + std::to_string(first) + " to " +
             std::to_string(first + count - 1) + ": each has a process or another claim";
  }
  ~UserClaim() {
    if (lock_ >= 0) ::close(lock_);
  }
  UserClaim(const UserClaim&) = delete;
  UserClaim& operator=(const UserClaim&) = delete;

  bool ok() const { return lock_ >= 0; }
  uid_t user() const { return user_; }
  // Why none was claimed.
  const std::string& error() const { return error_; }

 private:
  int lock_ = -1;
  uid_t user_ = 0;
  std::string error_;
};

}  // namespace testing_support
