// The support library's own threads: nobody waits for one to end, so each
// must give its stack back by itself when it does.
#include "support/thread_start.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/resident_memory.h"
#include "tests/support/task_signals.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Count;
using testing_support::Gate;

// The stack a thread gets unless it asks for another size.
size_t defaultStackBytes() {
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) != 0) return 0;
  size_t bytes = 0;
  ::pthread_attr_getstacksize(&attr, &bytes);
  ::pthread_attr_destroy(&attr);
  return bytes;
}

size_t mappedBytes() {
  return testing_support::memoryBytes().mapped;
}

int fail(const std::string& why) {
  const std::string line = why + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  return 3;
}

// Threads that all ran at once and ended leave no more address space behind
// than the few stacks the C library keeps for the next ones.
int runThreadsThatEnd() {
  constexpr size_t kThreads = 64;
  // One arena for all: each thread's own would map tens of MiB for good.
  mallopt(M_ARENA_MAX, 1);
  const size_t stack = defaultStackBytes();
  const size_t before = mappedBytes();
  Count running;
  Gate end;
  Count ended;
  for (size_t i = 0; i < kThreads; ++i) {
    if (!support::startThread([&] {
          running.add();
          end.pass();
          ended.add();
        })) {
      return fail("thread " + std::to_string(i) + " was refused");
    }
  }
  const bool allRan = running.waitFor(kThreads);
  const size_t allRunning = mappedBytes();
  end.open();
  if (!allRan || !ended.waitFor(kThreads)) return fail("the threads never ran to their end");
  if (allRunning < before + kThreads * stack / 2) return fail("the threads had no stacks to give");
  // A thread still has to end once its body has returned.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (mappedBytes() >= before + kThreads * stack / 2) {
    if (std::chrono::steady_clock::now() > until) {
      return fail("still mapped after the threads ended: " +
                  std::to_string((mappedBytes() - before) >> 20) + " MiB");
    }
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}

TEST(StartThread, ThreadsThatEndedGiveTheirStacksBack) {
  // A fresh process: threads of other tests ending meanwhile would give back
  // stacks of their own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(runThreadsThatEnd()), testing::ExitedWithCode(0), testing::Eq(""));
}

}  // namespace
