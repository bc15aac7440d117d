#include "support/fatal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace support {
namespace {

std::atomic<FatalReport> installed{nullptr};
std::atomic<bool> ending{false};

// How long the others wait for the first caller's end: its line may be stuck
// in a full pipe, and the process must end all the same.
constexpr auto kEndAnyway = std::chrono::seconds(10);

void writeBareLine(std::string_view message) {
  std::string line(message);
  line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

extern "C" void endAtOnce(int) {
  std::_Exit(1);
}

}  // namespace

void setFatalReport(FatalReport report) {
  installed.store(report, std::memory_order_release);
}

void endProcess(std::string_view message) {
  // Several threads may give up at once: the process says why once.
  if (ending.exchange(true, std::memory_order_acq_rel)) {
    std::this_thread::sleep_for(kEndAnyway);
    std::_Exit(1);
  }
  // A line written to a pipe that nobody reads would end the process by
  // SIGPIPE instead of its status. The signal goes to the writing thread:
  // blocked here, the write fails with EPIPE, and the signal, pending, dies
  // with the process.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  // Nor may the line keep the process from its end: stuck in a full pipe
  // that is never read, it is given up when the alarm comes, as the others
  // give up waiting for it.
  struct sigaction onAlarm {};
  onAlarm.sa_handler = endAtOnce;
  ::sigaction(SIGALRM, &onAlarm, nullptr);
  sigset_t alarmSignal;
  sigemptyset(&alarmSignal);
  sigaddset(&alarmSignal, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarmSignal, nullptr);
  ::alarm(static_cast<unsigned>(kEndAnyway.count()));
  const FatalReport report = installed.load(std::memory_order_acquire);
  (report != nullptr ? report : writeBareLine)(message);
  // Not exit(): other threads are still running tasks, and the static
  // destructors and exit handlers would run under them. Nothing is lost
  // unflushed: diagnostics are written whole with write(2), and whole-file
  // writes and the sockets' files are made to survive an abrupt end.
  std::_Exit(1);
}

}  // namespace support
