// A piece of a test run in a forked child of the test program, for what must
// not touch the program itself: another user's rights, a resource limit, a
// signal's disposition. The child returns a text through a pipe and ends with
// _exit, never coming back into the test program; it starts no threads.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace testing_support {

// Writes all of `data` to `fd`; false when the other end took not all of it.
inline bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Everything `fd` gives until its end.
inline std::string readAllFrom(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

// The wait status of the child `pid`, once it has ended.
inline int waitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// How a forked child ended.
struct ChildOutcome {
  std::optional<std::string> text;  // what the work returned, when it returned
  int exitStatus = -1;              // when it ended by exit
  int signal = 0;                   // when a signal ended it

  // For failure messages.
  std::string describe() const {
    if (signal != 0) return std::string("ended by signal ") + ::strsignal(signal);
    return "ended with status " + std::to_string(exitStatus);
  }
};

// Runs `work` in a forked child and gives what it returned. An exception that
// leaves the work ends the child as it would end the program (std::terminate).
inline ChildOutcome inForkedChild(const std::function<std::string()>& work) {
  ChildOutcome outcome;
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return outcome;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    // Never back into the test program, which would run on in the child.
    const std::string text = [&work]() noexcept { return work(); }();
    ::_exit(writeAll(pipe[1], text.data(), text.size()) ? 0 : 124);
  }
  ::close(pipe[1]);
  if (pid < 0) {
    ::close(pipe[0]);
    return outcome;
  }
  std::string text = readAllFrom(pipe[0]);
  ::close(pipe[0]);
  const int status = waitForChild(pid);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (outcome.exitStatus == 0) outcome.text = std::move(text);
  return outcome;
}

// What another process holds for a while (a lease on a file, a process of
// some user): a forked child that sets it up and holds it until the scope
// ends, or at most `most`, so that a test that would wait for it to let go
// fails rather than hangs. `setUp` runs in the child, with the two
// descriptors the child must keep, and says whether it holds. The child is
// collected the moment it ends: from then on it counts for nothing.
class HeldInChild {
 public:
  HeldInChild(const std::function<bool(int& stop, int& report)>& setUp,
              std::chrono::milliseconds most) {
    int stop[2];
    int report[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) return;
    if (::pipe2(report, O_CLOEXEC) != 0) {
      ::close(stop[0]);
      ::close(stop[1]);
      return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(stop[1]);
      ::close(report[0]);
      const bool held = [&]() noexcept { return setUp(stop[0], report[1]); }();
      writeAll(report[1], held ? "+" : "-", 1);
      pollfd untilStopped{stop[0], POLLIN, 0};
      if (held) (void)::poll(&untilStopped, 1, static_cast<int>(most.count()));
      ::_exit(0);
    }
    ::close(stop[0]);
    ::close(report[1]);
    stop_ = stop[1];
    char answer = 0;
    held_ = pid > 0 && ::read(report[0], &answer, 1) == 1 && answer == '+';
    ::close(report[0]);
    if (pid > 0) collector_ = std::thread([pid] { waitForChild(pid); });
  }
  ~HeldInChild() {
    if (stop_ >= 0) ::close(stop_);
    if (collector_.joinable()) collector_.join();
  }
  HeldInChild(const HeldInChild&) = delete;
  HeldInChild& operator=(const HeldInChild&) = delete;

  bool held() const { return held_; }

 private:
  int stop_ = -1;
  bool held_ = false;
  std::thread collector_;
};

}  // namespace testing_support
