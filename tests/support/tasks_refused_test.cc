// Background tasks where the system refuses new threads, played on demand
// (tests/support/thread_start_fake.h): waiting tasks run oldest first, take a
// thread however late in their wait it comes, and keep the process going for
// as long as they move; a pool where nothing moves for the whole wait ends
// the process, with one line. Each test plays in a death test's child, a
// fresh process whose pool it knows thread by thread, so that the rest of the
// program keeps a pool that starts threads as always.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fatal.h"
#include "support/tasks.h"
#include "support/timer.h"
#include "tests/support/slow_line.h"
#include "tests/support/task_signals.h"
#include "tests/support/thread_start_fake.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Count;
using testing_support::Gate;
using thread_start_fake::ThreadStartsRefused;

constexpr auto kGuard = testing_support::kTaskGuard;
const std::string kLine = std::string("cannot start a thread: ") + std::strerror(EAGAIN) + "\n";

// In the child: the timers' thread and `threads` idle threads of the pool,
// with its retrier once it has any, are up, as in a process that has run for
// a while; from then on the system refuses every start.
class PoolWithoutNewThreads {
 public:
  explicit PoolWithoutNewThreads(size_t threads) {
    support::startTimer(1h, [] {})->stop();
    for (size_t i = 0; i < threads; ++i) {
      support::runInBackground([this] {
        arrived_.add();
        hold_.pass();
      });
    }
    ready_ = arrived_.waitFor(threads);
    refusal_.emplace();
    hold_.open();
    const auto until = std::chrono::steady_clock::now() + kGuard;
    while (support::taskThreads().idle < threads && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    const support::TaskThreads now = support::taskThreads();
    ready_ = ready_ && now.threads == threads && now.idle == threads;
  }

  bool ready() const { return ready_; }
  ThreadStartsRefused& refusal() { return *refusal_; }

 private:
  Count arrived_;
  Gate hold_;
  std::optional<ThreadStartsRefused> refusal_;
  bool ready_ = false;
};

// What a child that saw the pool fail says before it ends.
int fail(const std::string& why) {
  const std::string line = why + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  return 3;
}

// Plays `body` in a child of its own, which ends with what `body` returns.
void expectChild(const std::function<int()>& body, int status, const std::string& err) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(body()), testing::ExitedWithCode(status), testing::Eq(err));
}

// One thread of the pool held by a task until the test lets it go.
struct BusyThread {
  Gate gate;
  Count started;
  bool take() {
    support::runInBackground([this] {
      started.add();
      gate.pass();
    });
    return started.waitFor(1);
  }
};

// Tasks that note the order they run in.
class RunOrder {
 public:
  std::function<void()> task(int n) {
    return [this, n] {
      {
        std::lock_guard lock(mu_);
        order_.push_back(n);
      }
      ran_.add();
    };
  }
  bool waitFor(size_t n) { return ran_.waitFor(n); }
  std::vector<int> order() {
    std::lock_guard lock(mu_);
    return order_;
  }

 private:
  std::mutex mu_;
  std::vector<int> order_;
  Count ran_;
};

std::string listed(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) text += std::to_string(n) + " ";
  return text;
}

// How a thread comes for the waiting tasks.
struct ThreadComes {
  const char* name;
  std::function<void(PoolWithoutNewThreads&, BusyThread&)> come;
};
const ThreadComes kThreadsThatCome[] = {
    {"a thread finishes its task",
     [](PoolWithoutNewThreads&, BusyThread& busy) { busy.gate.open(); }},
    {"a thread can be started",
     [](PoolWithoutNewThreads& pool, BusyThread&) { pool.refusal().letThrough(1); }},
};

// However the next thread comes, the waiting tasks take it in the order they
// were submitted, and a task submitted as it comes waits behind them.
TEST(TasksWithoutNewThreads, WaitingTasksRunOldestFirstAndALaterOneWaitsBehindThem) {
  constexpr int kWaiting = 8;
  constexpr int kLater = 100;
  for (const ThreadComes& c : kThreadsThatCome) {
    SCOPED_TRACE(c.name);
    expectChild(
        [&] {
          PoolWithoutNewThreads pool(1);
          BusyThread busy;
          if (!pool.ready() || !busy.take()) return 2;
          RunOrder runs;
          std::vector<int> expected;
          for (int i = 0; i < kWaiting; ++i) {
            support::runInBackground(runs.task(i));
            expected.push_back(i);
          }
          c.come(pool, busy);
          support::runInBackground(runs.task(kLater));
          expected.push_back(kLater);
          const bool ran = runs.waitFor(expected.size());
          busy.gate.open();
          if (!ran || runs.order() != expected) return fail("ran " + listed(runs.order()));
          return 0;
        },
        0, "");
  }
}

// A thread that can be had a second before a waiting task would give up is
// still taken; so is one that the submitter itself gets where even the
// pool's retrier could not be started.
TEST(TasksWithoutNewThreads, AThreadThatComesLateInTheWaitIsStillTaken) {
  constexpr auto kLate = support::kLongestWaitForThread - 1s;
  struct Case {
    const char* name;
    size_t threads;  // the pool's before the system refuses
    bool busy;
    std::function<void(PoolWithoutNewThreads&, BusyThread&)> come;
  };
  const Case cases[] = {
      {kThreadsThatCome[0].name, 1, true, kThreadsThatCome[0].come},
      {kThreadsThatCome[1].name, 1, true, kThreadsThatCome[1].come},
      {"no thread even for the retrier: the submitter gets one", 0, false,
       kThreadsThatCome[1].come},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectChild(
        [&] {
          PoolWithoutNewThreads pool(c.threads);
          BusyThread busy;
          if (!pool.ready() || (c.busy && !busy.take())) return 2;
          // The submitter may be the one that waits.
          std::thread late([&] {
            std::this_thread::sleep_for(kLate);
            c.come(pool, busy);
          });
          Count ran;
          support::runInBackground([&] { ran.add(); });
          const bool came = ran.waitFor(1);
          late.join();
          busy.gate.open();
          return came ? 0 : fail("the task never ran");
        },
        0, "");
  }
}

// The pool's one thread finishes its task just while the retrier is being
// refused a thread for the waiting one: that thread runs it, without a start.
TEST(TasksWithoutNewThreads, AThreadThatIsDoneWhileARetryIsRefusedTakesTheWaitingTask) {
  expectChild(
      [] {
        PoolWithoutNewThreads pool(1);
        BusyThread busy;
        if (!pool.ready() || !busy.take()) return 2;
        Count ran;
        support::runInBackground([&] { ran.add(); });
        pool.refusal().holdNextRefusal();
        if (!pool.refusal().waitUntilHeld(kGuard)) return fail("no retry for the waiting task");
        busy.gate.open();
        // The thread is done: it took the waiting task, or went idle beside it.
        const auto until = std::chrono::steady_clock::now() + kGuard;
        while (ran.value() == 0 && support::taskThreads().idle == 0 &&
               std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(1ms);
        }
        pool.refusal().releaseHeld();
        return ran.waitFor(1) ? 0 : fail("the task never ran");
      },
      0, "");
}

// Runs `count` tasks that each count themselves.
void submitCounted(Count& ran, size_t count) {
  for (size_t i = 0; i < count; ++i) support::runInBackground([&ran] { ran.add(); });
}

// The process goes on for as long as waiting tasks take threads, however long
// each of them waits, and a submitter that finds the list full waits for room
// rather than grow it or end the process.
TEST(TasksWithoutNewThreads, WhileWaitingTasksTakeThreadsTheProcessGoesOn) {
  constexpr size_t kFull = support::kMaxWaitingTasks;
  struct Case {
    const char* name;
    std::function<int()> run;
  };
  const Case cases[] = {
      {"the last of them waits longer than a task may wait for a thread",
       [] {
         PoolWithoutNewThreads pool(1);
         if (!pool.ready()) return 2;
         // One thread, a tenth of a second each: the last waits six seconds.
         constexpr size_t kTasks = 60;
         Count ran;
         for (size_t i = 0; i < kTasks; ++i) {
           support::runInBackground([&] {
             std::this_thread::sleep_for(100ms);
             ran.add();
           });
         }
         return ran.waitFor(kTasks) ? 0 : fail("ran " + std::to_string(ran.value()));
       }},
      {"one more than the list holds",
       [] {
         PoolWithoutNewThreads pool(1);
         BusyThread busy;
         if (!pool.ready() || !busy.take()) return 2;
         Count ran;
         submitCounted(ran, kFull);
         std::atomic<bool> submitted{false};
         std::thread oneMore([&] {
           submitCounted(ran, 1);
           submitted = true;
         });
         // Nothing takes a thread meanwhile: a list that had room for it
         // would have taken it at once.
         std::this_thread::sleep_for(200ms);
         const bool grew = submitted;
         busy.gate.open();
         oneMore.join();
         if (grew) return fail("the list grew beyond its bound");
         return ran.waitFor(kFull + 1) ? 0 : fail("ran " + std::to_string(ran.value()));
       }},
      {"each waiting task hands on one more while the list is full",
       [] {
         PoolWithoutNewThreads pool(1);
         BusyThread busy;
         if (!pool.ready() || !busy.take()) return 2;
         Count ran;
         auto handingOn = [&] {
           support::runInBackground([&] {
             ran.add();
             submitCounted(ran, 1);
           });
         };
         for (size_t i = 0; i < kFull; ++i) handingOn();
         std::thread oneMore(handingOn);  // waits for room
         busy.gate.open();
         oneMore.join();
         return ran.waitFor(2 * (kFull + 1)) ? 0 : fail("ran " + std::to_string(ran.value()));
       }},
      {"a task of the pool fills the list while another thread takes from it",
       [] {
         PoolWithoutNewThreads pool(2);
         BusyThread busy;
         if (!pool.ready() || !busy.take()) return 2;
         constexpr size_t kTasks = kFull + 1000;
         Count ran;
         std::atomic<size_t> submitting{0};
         Count submitted;
         support::runInBackground([&] {
           for (size_t i = 0; i < kTasks; ++i) {
             submitting = i + 1;
             submitCounted(ran, 1);
           }
           submitted.add();
         });
         // The submitter finds the list full; then the other thread is free.
         const auto until = std::chrono::steady_clock::now() + kGuard;
         while (submitting <= kFull && std::chrono::steady_clock::now() < until) {
           std::this_thread::sleep_for(1ms);
         }
         busy.gate.open();
         if (!submitted.waitFor(1)) return fail("the submitter never got room");
         return ran.waitFor(kTasks) ? 0 : fail("ran " + std::to_string(ran.value()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectChild(c.run, 0, "");
  }
}

// Nothing moves for the whole wait, though submitters wait for room: the
// process ends with one line, however many of its threads give up at once.
TEST(TasksWithoutNewThreads, WhenNothingMovesTheProcessEndsWithOneLine) {
  constexpr size_t kFull = support::kMaxWaitingTasks;
  struct Case {
    const char* name;
    std::function<int()> run;
  };
  const Case cases[] = {
      {"the pool's only thread waits for room",
       [] {
         PoolWithoutNewThreads pool(1);
         if (!pool.ready()) return 2;
         Count ran;
         // One task beyond the bound it may hand on at once; not two.
         support::runInBackground([&] { submitCounted(ran, kFull + 2); });
         return ran.waitFor(kFull + 2) ? 4 : 5;
       }},
      {"many submitters wait for room",
       [] {
         PoolWithoutNewThreads pool(1);
         BusyThread busy;
         if (!pool.ready() || !busy.take()) return 2;
         support::setFatalReport(testing_support::slowLine);
         constexpr size_t kSubmitters = 8;
         Count ran;
         std::vector<std::thread> submitters;
         for (size_t s = 0; s < kSubmitters; ++s) {
           // Together twice what the list holds: each of them finds it full.
           submitters.emplace_back([&] { submitCounted(ran, 2 * kFull / kSubmitters); });
         }
         for (std::thread& t : submitters) t.join();
         return 4;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectChild(c.run, 1, kLine);
  }
}

}  // namespace
