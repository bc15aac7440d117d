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
// Soon for a pool that acts at once or after a back-off of a tenth of a
// second at most; too soon for one that waits seconds.
constexpr std::chrono::seconds kSoon{1};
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

// One thread of the pool held by a task until the test lets it go. It goes
// only once its task is past the gate, which the task may still be leaving
// when the test returns.
struct BusyThread {
  Gate gate;
  Count started;
  Count left;
  // The task that holds a thread, for a test to hand to the pool itself.
  std::function<void()> task() {
    return [this] {
      started.add();
      gate.pass();
      left.add();
    };
  }
  bool take() {
    support::runInBackground(task());
    return started.waitFor(1);
  }
  ~BusyThread() {
    gate.open();
    if (started.value() > 0) left.waitFor(1);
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

// Polls until `done` holds; false when it still does not after the guard.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The pool's one thread finishes its task just while a start for another
// task is being refused, the retrier's for it or its submitter's own: that
// thread runs it, without a start.
TEST(TasksWithoutNewThreads, AThreadThatIsDoneWhileAStartIsRefusedTakesTheTask) {
  struct Case {
    const char* name;
    bool submitterRefused;  // else the retrier, for the task that waits
  };
  const Case cases[] = {
      {"the retrier is refused a thread for the waiting task", false},
      {"the submitter is refused a thread for its task", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectChild(
        [&] {
          PoolWithoutNewThreads pool(1);
          BusyThread busy;
          if (!pool.ready() || !busy.take()) return 2;
          Count ran;
          if (c.submitterRefused) pool.refusal().holdNextRefusal();
          std::thread submitter([&] { support::runInBackground([&] { ran.add(); }); });
          if (!c.submitterRefused) {
            submitter.join();
            pool.refusal().holdNextRefusal();
          }
          const bool held = pool.refusal().waitUntilHeld(kGuard);
          busy.gate.open();
          // The thread is done: it took the waiting task, or went idle beside it.
          const bool done =
              eventually([&] { return ran.value() > 0 || support::taskThreads().idle > 0; });
          pool.refusal().releaseHeld();
          if (submitter.joinable()) submitter.join();
          if (!held) return fail("no start for the task");
          if (!done) return fail("the thread never finished");
          return ran.waitFor(1) ? 0 : fail("the task never ran");
        },
        0, "");
  }
}

// Tasks that come to wait one after another, each while the threads started
// for those before it are still busy, each get the one thread that can be
// started for it.
TEST(TasksWithoutNewThreads, WaitsInTurnEachGetTheOneThreadThatCanBeStarted) {
  expectChild(
      [] {
        PoolWithoutNewThreads pool(1);
        BusyThread busy;
        if (!pool.ready() || !busy.take()) return 2;
        constexpr size_t kWaits = 3;
        Count started;
        Gate hold;
        Count finished;
        size_t got = 0;
        for (; got < kWaits; ++got) {
          support::runInBackground([&] {
            started.add();
            hold.pass();
            finished.add();
          });
          pool.refusal().letThrough(1);
          if (!started.waitFor(got + 1)) break;
        }
        hold.open();
        busy.gate.open();
        if (!finished.waitFor(got)) return fail("the tasks never finished");
        if (got < kWaits) return fail("wait " + std::to_string(got + 1) + " got no thread");
        return 0;
      },
      0, "");
}

// A thread the system gives for a waiting task, however long it takes to
// run, is the only one started for it.
TEST(TasksWithoutNewThreads, OneWaitingTaskGetsOneStartedThread) {
  expectChild(
      [] {
        PoolWithoutNewThreads pool(1);
        BusyThread busy;
        if (!pool.ready() || !busy.take()) return 2;
        Count ran;
        support::runInBackground([&] { ran.add(); });
        pool.refusal().letThroughLate(2);
        const bool startedOne = eventually([&] { return pool.refusal().startsLeft() < 2; });
        // A second start would follow the first at once.
        std::this_thread::sleep_for(200ms);
        const int started = 2 - pool.refusal().startsLeft();
        pool.refusal().runLateThreads();
        const bool came = ran.waitFor(1);
        busy.gate.open();
        if (!startedOne) return fail("no thread started for the waiting task");
        if (started != 1) return fail(std::to_string(started) + " threads started for one task");
        return came ? 0 : fail("the task never ran");
      },
      0, "");
}

// A thread started for a waiting task late in its wait, which the system then
// takes a while to run, is waited for: its start counts as the task moving.
TEST(TasksWithoutNewThreads, AThreadStartedLateThatRunsLateIsWaitedFor) {
  expectChild(
      [] {
        PoolWithoutNewThreads pool(1);
        BusyThread busy;
        if (!pool.ready() || !busy.take()) return 2;
        Count ran;
        support::runInBackground([&] { ran.add(); });
        std::this_thread::sleep_for(support::kLongestWaitForThread - 1s);
        pool.refusal().letThroughLate(1);
        if (!eventually([&] { return pool.refusal().startsLeft() == 0; })) {
          return fail("no thread started for the waiting task");
        }
        // It runs beyond the whole wait counted from the task's arrival.
        std::this_thread::sleep_for(2s);
        pool.refusal().runLateThreads();
        const bool came = ran.waitFor(1);
        busy.gate.open();
        return came ? 0 : fail("the task never ran");
      },
      0, "");
}

// However long the system has refused, a thread it gives again is taken for
// the waiting task within a few hundred milliseconds, not seconds.
TEST(TasksWithoutNewThreads, AThreadThatCanBeHadAgainIsTakenSoon) {
  using Clock = std::chrono::steady_clock;
  expectChild(
      [] {
        PoolWithoutNewThreads pool(1);
        BusyThread busy;
        if (!pool.ready() || !busy.take()) return 2;
        std::mutex mu;
        Clock::time_point ranAt;
        Count ran;
        support::runInBackground([&] {
          {
            std::lock_guard lock(mu);
            ranAt = Clock::now();
          }
          ran.add();
        });
        // Refused for long enough that a back-off without a ceiling would
        // have grown to seconds.
        std::this_thread::sleep_for(2100ms);
        const Clock::time_point given = Clock::now();
        pool.refusal().letThrough(1);
        const bool came = ran.waitFor(1);
        busy.gate.open();
        if (!came) return fail("the task never ran");
        std::lock_guard lock(mu);
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(ranAt - given);
        return after < kSoon ? 0 : fail("taken " + std::to_string(after.count()) + " ms later");
      },
      0, "");
}

// Holds the next of the caller's refused tries to start a thread for its
// task, the one it makes without the pool's lock: a look at the pool's
// counts then gets through at once. A try for the retrier, under the lock,
// is let go and the next held.
bool holdATryForTheTask(ThreadStartsRefused& refusal) {
  for (int tries = 0; tries < 10; ++tries) {
    refusal.holdNextRefusal();
    if (!refusal.waitUntilHeld(kGuard)) return false;
    std::atomic<bool> looked{false};
    std::thread look([&] {
      (void)support::taskThreads();
      looked = true;
    });
    std::this_thread::sleep_for(100ms);
    const bool forTheTask = looked;
    if (!forTheTask) refusal.releaseHeld();
    look.join();
    if (forTheTask) return true;
  }
  return false;
}

// Where even the pool's retrier could not be started, the submitter of a
// task that waits retries in its place; once a retrier runs, started for a
// task submitted meanwhile, it leaves the tasks to it and returns, also when
// that came while one of its own tries was being refused.
TEST(TasksWithoutNewThreads, ACallerThatRetriesInTheRetriersPlaceStopsOnceItRuns) {
  struct Case {
    const char* name;
    std::function<bool(ThreadStartsRefused&)> arrange;
  };
  const Case cases[] = {
      {"the retrier starts between the caller's tries",
       [](ThreadStartsRefused& refusal) {
         // It has retried long enough to retry seldom.
         return eventually([&] { return refusal.refused() >= 20; });
       }},
      {"the retrier starts while a try of the caller is refused", holdATryForTheTask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectChild(
        [&] {
          PoolWithoutNewThreads pool(0);
          if (!pool.ready()) return 2;
          Count ran;
          Count returned;
          std::thread caller([&] {
            support::runInBackground([&] { ran.add(); });
            returned.add();
          });
          const bool arranged = c.arrange(pool.refusal());
          pool.refusal().letThrough(1);
          support::runInBackground([&] { ran.add(); });
          pool.refusal().releaseHeld();
          const bool stopped = returned.waitFor(1, kSoon);
          pool.refusal().letThrough(2);
          const bool allRan = ran.waitFor(2);
          caller.join();
          if (!arranged) return fail("the caller never retried");
          if (!stopped) return fail("the caller retried on");
          return allRan ? 0 : fail("ran " + std::to_string(ran.value()));
        },
        0, "");
  }
}

// Runs `count` tasks that each count themselves.
void submitCounted(Count& ran, size_t count) {
  for (size_t i = 0; i < count; ++i) support::runInBackground([&ran] { ran.add(); });
}

// A submitter that finds the list full goes on at the take that makes room
// for its task: one thread taken for the oldest task is enough, and it goes
// on then, not seconds later.
TEST(TasksWithoutNewThreads, ASubmitterWaitingForRoomGoesOnAtTheTakeThatMakesIt) {
  constexpr size_t kFull = support::kMaxWaitingTasks;
  expectChild(
      [] {
        PoolWithoutNewThreads pool(1);
        BusyThread busy;
        if (!pool.ready() || !busy.take()) return 2;
        // The oldest holds the thread it gets: there is no second take.
        BusyThread oldest;
        Count ran;
        support::runInBackground(oldest.task());
        submitCounted(ran, kFull - 1);
        Count submitted;
        std::thread oneMore([&] {
          submitCounted(ran, 1);
          submitted.add();
        });
        std::this_thread::sleep_for(200ms);  // it finds the list full
        const bool waited = submitted.value() == 0;
        pool.refusal().letThrough(1);
        const bool taken = oldest.started.waitFor(1);
        const bool wentOn = submitted.waitFor(1, kSoon);
        oldest.gate.open();
        busy.gate.open();
        oneMore.join();
        if (!waited) return fail("the submitter did not wait for room");
        if (!taken) return fail("the oldest task never ran");
        if (!wentOn) return fail("the submitter waited on after the take");
        return ran.waitFor(kFull) ? 0 : fail("ran " + std::to_string(ran.value()));
      },
      0, "");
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

// However many submitters wait for room, the list holds no more tasks than
// its bound, and beyond it only one that a task of the pool hands on.
TEST(TasksWithoutNewThreads, TheListHoldsNoMoreThanItsBoundWhileSubmittersWait) {
  constexpr size_t kFull = support::kMaxWaitingTasks;
  constexpr size_t kSubmitters = 8;
  constexpr size_t kEach = kFull / 4;  // together twice what the list holds
  struct Case {
    const char* name;
    bool handingOn;  // a task of the pool submits two once the list is full
    size_t most;
  };
  const Case cases[] = {
      {"submitters outside the pool", false, kFull},
      {"a task of the pool among them", true, kFull + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectChild(
        [&] {
          PoolWithoutNewThreads pool(c.handingOn ? 2 : 1);
          BusyThread busy;
          if (!pool.ready() || !busy.take()) return 2;
          Count ran;
          Gate full;
          Count handedOn;
          if (c.handingOn) {
            support::runInBackground([&] {
              full.pass();
              submitCounted(ran, 2);
              handedOn.add();
            });
          }
          std::vector<std::thread> submitters;
          for (size_t s = 0; s < kSubmitters; ++s) {
            submitters.emplace_back([&] { submitCounted(ran, kEach); });
          }
          const bool filled = eventually([] { return support::taskThreads().waiting >= kFull; });
          full.open();
          std::this_thread::sleep_for(200ms);  // every submitter finds it full
          const size_t most = support::taskThreads().waiting;
          busy.gate.open();
          for (std::thread& t : submitters) t.join();
          const size_t tasks = kSubmitters * kEach + (c.handingOn ? 2 : 0);
          const bool allRan = ran.waitFor(tasks) && (!c.handingOn || handedOn.waitFor(1));
          if (!filled) return fail("the list never filled");
          if (most > c.most) return fail(std::to_string(most - kFull) + " beyond the bound");
          return allRan ? 0 : fail("ran " + std::to_string(ran.value()));
        },
        0, "");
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
