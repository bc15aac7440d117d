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
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(pipe[1], text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(124);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe[1]);
  if (pid < 0) {
    ::close(pipe[0]);
    return outcome;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (outcome.exitStatus == 0) outcome.text = std::move(text);
  return outcome;
}

}  // namespace testing_support
