// The claim of a user for a thread-limited process (tests/user_claim.h): it
// never takes a user that a process has or another claim holds, and a
// process of the user a run would have taken, alive at that run's start, no
// longer takes the run's threads.
#include "tests/user_claim.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "support/process.h"
#include "tests/forked_child.h"
#include "tests/other_user.h"

namespace {

using namespace std::chrono_literals;
using testing_support::UserClaim;

// Far beyond what any step here takes.
constexpr auto kGuard = 90s;

// A process of `user`, as some other program may run one: a forked child that
// becomes the user and lives for `life`, or until the end of the scope. It is
// collected the moment it ends, so that from then on it counts against the
// user no more.
class ProcessOfUser : public testing_support::HeldInChild {
 public:
  ProcessOfUser(uid_t user, std::chrono::milliseconds life)
      : HeldInChild(
            [user](int& stop, int& report) {
              // Holding none of this program's descriptors: no claim's lock among them.
              testing_support::other_user_detail::keepOnly(stop, report);
              testing_support::other_user_detail::becomeOtherUser(user);
              return true;
            },
            life) {}

  bool running() const { return held(); }
};

TEST(UserClaim, PassesOverAUserWhoseLockIsHeld) {
  const UserClaim first;
  ASSERT_TRUE(first.ok()) << first.error();
  const UserClaim next(first.user());
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(next.user(), first.user());
}

TEST(UserClaim, PassesOverAUserThatAProcessRunsAs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  std::optional<UserClaim> first(std::in_place);
  ASSERT_TRUE(first->ok()) << first->error();
  const uid_t busy = first->user();
  // From here on a process of its own keeps the user from other claims, not
  // the lock.
  ProcessOfUser other(busy, kGuard);
  ASSERT_TRUE(other.running());
  first.reset();

  const UserClaim next(busy);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(next.user(), busy);
}

TEST(UserClaim, WithNoUserFreeItFailsAndSaysSo) {
  const UserClaim only;
  ASSERT_TRUE(only.ok()) << only.error();
  const UserClaim none(only.user(), 1);
  EXPECT_FALSE(none.ok());
  const std::string user = std::to_string(only.user());
  EXPECT_EQ(none.error(),
            "no user free among " + user + " to " + user + ": each has a process or another claim");
}

// This program's path.
std::string thisProgram() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
}

// Runs this program's test `name` as a run of its own, and gives its exit
// status (-1 when it could not be started, or outlived the guard) and all it
// wrote.
std::pair<int, std::string> runOnly(const std::string& name) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return {-1, "no pipe"};
  support::SpawnRequest request;
  request.path = thisProgram();
  request.args = {request.path, "--gtest_filter=" + name};
  request.stdoutFd = output[1];
  request.stderrFd = output[1];
  auto pid = support::spawnProcess(request);
  ::close(output[1]);
  if (!pid) {
    ::close(output[0]);
    return {-1, pid.error().message};
  }
  std::string said;
  const auto until = std::chrono::steady_clock::now() + kGuard;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd readable{output[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(*pid, SIGKILL);
      said += "\n(ended: still running after " + std::to_string(kGuard.count()) + " s)";
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(output[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  ::close(output[0]);
  auto status = support::waitForProcess(*pid);
  return {status ? *status : -1, said};
}

// With a process of the user that its limited process would have taken
// alive for 1.5 s at its start, a run of the test below ran out of threads
// only while that process lived, and failed; two runs side by side did so
// too. The run now takes another user.
TEST(UserClaim, AProcessOfTheUserARunWouldTakeNoLongerDisturbsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  std::optional<UserClaim> wouldTake(std::in_place);
  ASSERT_TRUE(wouldTake->ok()) << wouldTake->error();
  ProcessOfUser other(wouldTake->user(), 1500ms);
  ASSERT_TRUE(other.running());
  wouldTake.reset();

  const auto [status, said] = runOnly("Tasks.WithoutAThreadToBeHadTheProcessSaysSoAndEnds");
  EXPECT_EQ(status, 0) << said;
}

}  // namespace
