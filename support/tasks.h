// Background tasks. Each task runs concurrently with its caller and with
// every other task, and may block for as long as it likes: the pool behind
// them reuses idle threads and starts a new one whenever all are busy, so no
// task ever waits behind another.
//
// Where the system gives no more threads, a task waits on a list, oldest
// first, for the next thread to be had: one that finishes its task takes the
// oldest waiting one, and so does each thread that a thread of the pool's own
// starts for them on a short back-off (never more than there are waiting
// tasks). A task submitted while others wait goes behind them. The process
// goes on for as long as the waiting tasks take threads, however long each
// of them waits; once none of them has got one for a few seconds, it says
// "cannot start a thread: <reason>" (support/fatal.h) and ends with status 1,
// so it can never wait for ever, however long the tasks that hold the
// threads run. Submitting returns at once, unless the list is full: the
// submitter then waits for room before its task joins the list, or for the
// same end; only a task of the pool may hand on one task without waiting,
// so that threads waiting to hand on their next step cannot stall the pool.
// Where even the thread that retries could not be started, the submitter
// retries itself until no task waits or that thread runs.
//
// Once a burst of tasks is over, the memory they freed is given back to the
// system (support/burst_release.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace support {

// Runs `task` on a thread of the process's pool; returns at once, unless
// the list of tasks waiting for a thread is full.
void runInBackground(std::function<void()> task);

// How long the waiting tasks may go without any of them getting a thread
// before the process ends.
inline constexpr std::chrono::seconds kLongestWaitForThread{5};
// How many tasks may wait for a thread at once; a submitter that finds this
// many waiting waits for room. Beyond them wait only tasks that tasks of the
// pool handed on, at most one for each of its threads.
inline constexpr size_t kMaxWaitingTasks = size_t{1} << 16;

// The pool's threads right now, how many of them have no task, and how many
// tasks wait for a thread.
struct TaskThreads {
  size_t threads = 0;
  size_t idle = 0;
  size_t waiting = 0;
};
TaskThreads taskThreads();

// How often the pool has given the memory its tasks freed back to the system,
// and whether it is waiting for a burst to be over to do so again.
struct MemoryReleases {
  size_t made = 0;
  bool pending = false;
};
MemoryReleases memoryReleases();

}  // namespace support
