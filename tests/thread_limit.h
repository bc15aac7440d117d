// A process that the system gives only a handful of threads: a death test's
// child (of the threadsafe style, so that it starts afresh, with none of the
// test program's threads, pool or timers) drops to a user of its own under a
// process limit; as root the limit would not hold. The limit counts every
// thread of that user on the machine at once, so the user is claimed
// (tests/user_claim.h): one that no other process has, whatever else runs.
#pragma once

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/user_claim.h"

namespace testing_support {

// In the death test's child: claims a user, whose processes and threads
// then number `limit` in all, becomes that user, runs `body` and gives what
// it returns as the exit status; 125, with a line on standard error, when
// the child could not be limited. The claim holds while `body` runs; once
// it returns, the child itself keeps its user from other claims until it
// has ended and been collected. The files `given` become that user's first,
// so that it can remove them, and what it makes in them, itself.
inline int runWithThreadLimit(rlim_t limit, const std::function<int()>& body,
                              const std::vector<std::string>& given = {}) {
  const UserClaim claim;
  if (!claim.ok()) {
    std::fprintf(stderr, "%s\n", claim.error().c_str());
    return 125;
  }
  const uid_t user = claim.user();
  for (const std::string& path : given) {
    if (::chown(path.c_str(), user, user) != 0) {
      std::fprintf(stderr, "cannot give %s to user %u: %s\n", path.c_str(), user,
                   std::strerror(errno));
      return 125;
    }
  }
  const rlimit few{limit, limit};
  if (::setrlimit(RLIMIT_NPROC, &few) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 ||
      ::setuid(user) != 0) {
    std::fprintf(stderr, "cannot become user %u under a limit: %s\n", user, std::strerror(errno));
    return 125;
  }
  return body();
}

// Each test that uses it starts with this.
#define SKIP_UNLESS_THREADS_CAN_BE_LIMITED()                                 \
  do {                                                                       \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user"; \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                          \
  } while (false)

// In the limited process: takes every thread the system still gives, each held until
// it is let go (or, with `holdFor`, for that long), so that the next thread
// anyone starts is refused.
class ThreadSlots {
 public:
  explicit ThreadSlots(std::chrono::milliseconds holdFor = std::chrono::hours(1))
      : holdFor_(holdFor) {}
  ~ThreadSlots() { letGo(); }
  ThreadSlots(const ThreadSlots&) = delete;
  ThreadSlots& operator=(const ThreadSlots&) = delete;

  // How many it took.
  size_t takeAll() {
    for (;;) {
      try {
        held_.emplace_back([this] {
          std::unique_lock lock(mu_);
          changed_.wait_for(lock, holdFor_, [this] { return free_; });
        });
      } catch (const std::system_error&) {
        return held_.size();
      }
    }
  }

  // Every thread it took has ended when this returns.
  void letGo() {
    {
      std::lock_guard lock(mu_);
      free_ = true;
      changed_.notify_all();
    }
    for (std::thread& t : held_) t.join();
    held_.clear();
  }

 private:
  const std::chrono::milliseconds holdFor_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool free_ = false;
  std::vector<std::thread> held_;
};

}  // namespace testing_support
