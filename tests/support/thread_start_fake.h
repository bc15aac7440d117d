// A system that gives no more threads, played inside the support test
// program on demand. Its link routes the program's own calls to
// pthread_create() through the fake (tests/CMakeLists.txt): those of
// support::startThread, and so of the pool and the timers, but not those
// made inside the C++ library for a std::thread, so a test's own threads
// start as always. The fake passes every call on unchanged unless a test
// holds the object below.
#pragma once

#include <chrono>

namespace thread_start_fake {

// While one lives, pthread_create() refuses with EAGAIN, as under a user's
// process limit, once it has let through the starts it was told to.
class ThreadStartsRefused {
 public:
  explicit ThreadStartsRefused(int letThrough = 0);
  ~ThreadStartsRefused();
  ThreadStartsRefused(const ThreadStartsRefused&) = delete;
  ThreadStartsRefused& operator=(const ThreadStartsRefused&) = delete;

  // Lets `count` more starts through.
  void letThrough(int count);
  // Lets `count` more starts through whose threads run only once
  // runLateThreads() is called: a system that takes its time to run them.
  void letThroughLate(int count);
  void runLateThreads();
  // How many of the starts it was told to let through are still to come.
  int startsLeft() const;
  // The next refusal waits until releaseHeld() before it is given: a start
  // the system takes its time to refuse.
  void holdNextRefusal();
  // True once a refusal is held; false when none came within `guard`.
  bool waitUntilHeld(std::chrono::seconds guard);
  void releaseHeld();
  // How many starts it has refused.
  int refused() const;
};

}  // namespace thread_start_fake
