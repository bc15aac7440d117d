#include "support/tasks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/burst_release.h"
#include "support/fatal.h"
#include "support/thread_start.h"

namespace support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A thread that found nothing to do for this long ends.
constexpr auto kIdleLifetime = 10s;
// A thread that has just finished a task watches for the next one this long
// before it goes to sleep: under a stream of short tasks the next one usually
// comes first, and handing it over then costs no wake-up.
constexpr auto kWatchTime = 50us;
// More threads watching at once would only take processors from the tasks.
constexpr int kMaxWatching = 2;
// The back-off between tries to start a thread for the waiting tasks: a
// thread of the process that ends is soon seen, and a system that refuses
// costs little.
constexpr auto kFirstRetry = 1ms;
constexpr auto kLongestRetry = 100ms;

// One thread of the pool. A task is handed to one idle thread of its own, so
// it never waits behind another task, however long that one takes.
struct Worker {
  enum State { kWatching, kSleeping, kHanded };
  std::atomic<int> state{kWatching};
  std::function<void()> task;  // written by the hand-over, before kHanded
  std::mutex mu;               // for sleeping only
  std::condition_variable handed;
};

// True on a pool thread while its task may hand on one task beyond the
// waiting list's bound without waiting for room.
thread_local bool mayHandOn = false;

class Pool {
 public:
  void submit(std::function<void()> task) {
    std::unique_lock lock(mu_);
    bool refused = false;
    for (;;) {
      waitForRoom(lock);
      // Behind the tasks that already wait for a thread, never before them.
      if (!waiting_.empty()) break;
      if (!idle_.empty()) {
        handToIdle(std::move(task), lock);
        return;
      }
      if (refused) break;
      if (startWith(task, lock)) return;
      // Refused: a thread that finished its task meanwhile may be idle now,
      // or the list full.
      refused = true;
    }
    join(std::move(task), lock);
  }

  TaskThreads counts() {
    std::lock_guard lock(mu_);
    return {threads_, idle_.size(), waiting_.size()};
  }

  MemoryReleases releases() const { return release_.counts(); }

 private:
  // `self` comes with its first task, or without one when it was started
  // for the waiting tasks: it takes the oldest of them itself.
  void work(const std::shared_ptr<Worker>& self, bool forWaiting) {
    release_.threadStarted();
    std::function<void()> task = std::move(self->task);
    self->task = nullptr;
    for (;;) {
      if (task) {
        mayHandOn = true;
        task();
        mayHandOn = false;
        task = nullptr;  // what it captured goes before the thread waits again
        // Before the thread counts as idle: a pool seen all idle has noted
        // every task it ran.
        release_.taskDone();
      }
      {
        std::lock_guard lock(mu_);
        if (forWaiting) {
          --starting_;
          forWaiting = false;
        }
        if (!waiting_.empty()) {
          task = takeOldest();
          continue;
        }
        self->state.store(Worker::kWatching, std::memory_order_relaxed);
        idle_.push_back(self);
      }
      if (!watch(*self) && !sleep(self)) return;
      task = std::move(self->task);
      self->task = nullptr;
    }
  }

  // Watches for a hand-over without sleeping for a short while; true when a
  // task came.
  bool watch(Worker& self) {
    bool handed = false;
    if (watching_.fetch_add(1, std::memory_order_relaxed) < kMaxWatching) {
      const auto until = Clock::now() + kWatchTime;
      while (!(handed = self.state.load(std::memory_order_acquire) == Worker::kHanded) &&
             Clock::now() < until) {
        std::this_thread::yield();
      }
    }
    watching_.fetch_sub(1, std::memory_order_relaxed);
    return handed;
  }

  // Sleeps until a task is handed over; false when none came for the idle
  // lifetime and the thread is to end.
  bool sleep(const std::shared_ptr<Worker>& self) {
    std::unique_lock sleeping(self->mu);
    int watching = Worker::kWatching;
    if (!self->state.compare_exchange_strong(watching, Worker::kSleeping,
                                             std::memory_order_acq_rel)) {
      return true;  // handed over meanwhile
    }
    auto handed = [&] { return self->state.load(std::memory_order_acquire) == Worker::kHanded; };
    if (self->handed.wait_for(sleeping, kIdleLifetime, handed)) return true;
    {
      std::lock_guard lock(mu_);
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (*it == self) {
          idle_.erase(it);
          --threads_;
          return false;
        }
      }
    }
    // A hand-over took this thread just as its time ran out; the task is on
    // its way.
    self->handed.wait(sleeping, handed);
    return true;
  }

  // Under `lock`, which it lets go: hands `task` to the thread idle for the
  // shortest time, the one most likely watching.
  void handToIdle(std::function<void()> task, std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Worker> worker = std::move(idle_.back());
    idle_.pop_back();
    lock.unlock();
    worker->task = std::move(task);
    if (worker->state.exchange(Worker::kHanded, std::memory_order_acq_rel) == Worker::kSleeping) {
      std::lock_guard sleeping(worker->mu);
      worker->handed.notify_one();
    }
  }

  // Under `lock`, which it lets go: runs `task` on a new thread. False, with
  // `lock` held again and `task` kept, when the system refuses one.
  bool startWith(std::function<void()>& task, std::unique_lock<std::mutex>& lock) {
    // The thread that retries for waiting tasks comes first, while threads
    // can still be had: once they cannot, nothing else would retry.
    ensureRetrier();
    ++threads_;
    lock.unlock();
    auto worker = std::make_shared<Worker>();
    worker->task = std::move(task);
    Status started = startWorker(worker);
    if (started) return true;
    task = std::move(worker->task);
    lock.lock();
    --threads_;
    refusal_ = started.error().message;
    return false;
  }

  // Refused, the worker keeps its task.
  Status startWorker(const std::shared_ptr<Worker>& worker, bool forWaiting = false) {
    return startThread([this, worker, forWaiting] { work(worker, forWaiting); });
  }

  bool startRetrier() {
    return startThread([this] {
             std::unique_lock lock(mu_);
             retryWaiting(lock, true);
           })
        .ok();
  }

  // Under `lock`: whether the retrier runs, started now if need be.
  bool ensureRetrier() {
    if (!retrier_) retrier_ = startRetrier();
    return retrier_;
  }

  // Under `lock`: returns once the list has room for one more task. A task
  // of the pool may hand on one task at once: a pool thread that waits takes
  // no task meanwhile, and were all of them waiting to hand on their next
  // step, nothing would move. The thread makes up for it by taking a waiting
  // task before it runs another of its own, so the list holds at most one
  // such task for each thread beyond its bound. Should nothing move, the
  // wait ends with the process, as the one that retries decides.
  void waitForRoom(std::unique_lock<std::mutex>& lock) {
    if (waiting_.size() < kMaxWaitingTasks) return;
    if (mayHandOn) {
      mayHandOn = false;
      return;
    }
    room_.wait(lock, [this] { return waiting_.size() < kMaxWaitingTasks; });
  }

  // Under `lock`: the system gives no thread for `task` now, and it waits,
  // last, for the next one. Someone retries for it: the retrier, or where
  // that could not be started, a caller in its place, this one unless
  // another does already.
  void join(std::function<void()> task, std::unique_lock<std::mutex>& lock) {
    if (waiting_.empty()) {
      lastMove_ = Clock::now();
      retry_.notify_all();
    }
    waiting_.push_back(std::move(task));
    if (ensureRetrier() || callerRetries_) return;
    callerRetries_ = true;
    retryWaiting(lock, false);
    callerRetries_ = false;
  }

  // Under `lock`: the oldest waiting task, which has a thread now.
  std::function<void()> takeOldest() {
    std::function<void()> task = std::move(waiting_.front());
    waiting_.pop_front();
    lastMove_ = Clock::now();
    if (waiting_.size() == kMaxWaitingTasks - 1) room_.notify_all();  // room again
    return task;
  }

  // Under `lock`: tasks wait, and none of them has got a thread for the
  // longest time they may go without.
  bool stuck() const {
    return !waiting_.empty() && Clock::now() - lastMove_ >= kLongestWaitForThread;
  }

  // Under `lock`: starts threads for the waiting tasks as soon as the system
  // gives them, at most one for each; each takes the oldest task itself when
  // it runs, so none is overtaken while a start is tried. The retrier does so
  // for good; a caller only until no task waits or a retrier runs. The one
  // place that ends the process when the waiting tasks stop moving.
  void retryWaiting(std::unique_lock<std::mutex>& lock, bool forGood) {
    std::chrono::milliseconds pause = kFirstRetry;
    for (;;) {
      if (waiting_.empty()) {
        if (!forGood) return;
        retry_.wait(lock, [this] { return !waiting_.empty(); });
        pause = kFirstRetry;
        continue;
      }
      if (starting_ < waiting_.size() && startForWaiting(lock)) {
        pause = kFirstRetry;
        continue;
      }
      if (stuck()) giveUp(lock);
      if (!forGood && ensureRetrier()) return;
      // A thread that finishes its task meanwhile takes the oldest itself.
      retry_.wait_until(lock, std::min(Clock::now() + pause, lastMove_ + kLongestWaitForThread));
      pause = std::min(pause * 2, std::chrono::milliseconds(kLongestRetry));
    }
  }

  // Under `lock`, which it lets go meanwhile: true when a thread started.
  // That is a thread for a waiting task too: however long the system takes
  // to run it, the process does not end before it has had the whole wait.
  bool startForWaiting(std::unique_lock<std::mutex>& lock) {
    ++starting_;
    ++threads_;
    lock.unlock();
    Status started = startWorker(std::make_shared<Worker>(), true);
    lock.lock();
    if (started) {
      lastMove_ = Clock::now();
      return true;
    }
    --starting_;
    --threads_;
    refusal_ = started.error().message;
    return false;
  }

  [[noreturn]] void giveUp(std::unique_lock<std::mutex>& lock) {
    const std::string why = refusal_;
    lock.unlock();
    endProcess("cannot start a thread: " + why);
  }

  std::mutex mu_;
  std::vector<std::shared_ptr<Worker>> idle_;  // the most recently idle last
  size_t threads_ = 0;
  std::atomic<int> watching_{0};

  // Tasks for which no thread could be had, oldest first; never while a
  // thread is idle. At most kMaxWaitingTasks of them, and beyond those one
  // for each thread of the pool whose task handed it on (waitForRoom).
  std::deque<std::function<void()>> waiting_;
  // When a waiting task last got a thread (or one was started for them), or
  // the first one came to wait.
  Clock::time_point lastMove_;
  // Threads started for the waiting tasks that have not taken one yet.
  size_t starting_ = 0;
  // Whether the retrier runs, or a caller retries in its place; and what the
  // system said when it last refused a thread.
  bool retrier_ = false;
  bool callerRetries_ = false;
  std::string refusal_;
  std::condition_variable retry_;  // a task came to wait
  std::condition_variable room_;   // the list has room again

  BurstRelease release_{kIdleLifetime};
};

// Never destroyed: tasks may still be running while the process exits.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void runInBackground(std::function<void()> task) {
  pool().submit(std::move(task));
}

TaskThreads taskThreads() {
  return pool().counts();
}

MemoryReleases memoryReleases() {
  return pool().releases();
}

}  // namespace support
