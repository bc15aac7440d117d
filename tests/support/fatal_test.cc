// The end of a process that cannot go on: one line and status 1, however
// many of its threads end it at once.
#include "support/fatal.h"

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

}  // namespace
