// The end of a process that cannot go on: one line and status 1, however
// many of its threads end it at once.
#include "support/fatal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/slow_line.h"

namespace {

TEST(EndProcess, ThreadsThatEndTheProcessAtOnceSayOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        support::setFatalReport(testing_support::slowLine);
        constexpr int kThreads = 8;
        std::atomic<int> ready{0};
        std::vector<std::thread> ending;
        for (int i = 0; i < kThreads; ++i) {
          ending.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            support::endProcess("cannot go on");
          });
        }
        for (std::thread& t : ending) t.join();
        std::_Exit(2);
      },
      testing::ExitedWithCode(1), testing::Eq("cannot go on\n"));
}

TEST(EndProcess, WithoutAWriterTheLineGoesToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(support::endProcess("cannot go on"), testing::ExitedWithCode(1),
              testing::Eq("cannot go on\n"));
}

// Ends the process with standard error a pipe whose reading end is closed,
// the line written by `report`, or bare without one.
[[noreturn]] void endWithStandardErrorUnread(support::FatalReport report) {
  // Whatever the disposition this process was started with.
  ::signal(SIGPIPE, SIG_DFL);
  int ends[2];
  if (::pipe(ends) != 0 || ::close(ends[0]) != 0 ||
      ::dup2(ends[1], STDERR_FILENO) != STDERR_FILENO) {
    std::_Exit(2);
  }
  if (report != nullptr) support::setFatalReport(report);
  support::endProcess("cannot go on");
}

// Standard error may be a pipe that nobody reads any more: the line is lost,
// but the end is still status 1, never SIGPIPE's, whoever writes the line.
TEST(EndProcess, WithStandardErrorAPipeNobodyReadsTheStatusIsStillOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    support::FatalReport report;
  };
  const Case cases[] = {
      {"a bare line", nullptr},
      {"the line of an installed writer", testing_support::slowLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(endWithStandardErrorUnread(c.report), testing::ExitedWithCode(1),
                testing::IsEmpty());
  }
}

// Standard error may be a pipe kept open that nobody reads, full: the line
// cannot be written, and the process ends all the same, with status 1.
TEST(EndProcess, ALineThatCannotBeWrittenDoesNotKeepTheProcessFromItsEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int ends[2];
        if (::pipe(ends) != 0 || ::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) std::_Exit(2);
        const std::string block(4096, 'x');
        while (::write(ends[1], block.data(), block.size()) > 0) {
        }
        if (::fcntl(ends[1], F_SETFL, 0) != 0 || ::dup2(ends[1], STDERR_FILENO) != STDERR_FILENO) {
          std::_Exit(2);
        }
        support::endProcess("cannot go on");
      },
      testing::ExitedWithCode(1), testing::IsEmpty());
}

}  // namespace
