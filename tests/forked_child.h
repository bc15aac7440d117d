// A piece of a test run in a forked child of the test program, for what must
// not touch the program itself: another user's rights, a resource limit, a
// signal's disposition. The child returns a text through a pipe and ends with
// _exit, never coming back into the test program; it starts no threads.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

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

}  // namespace testing_support
