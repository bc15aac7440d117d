/*
 * Stands in for the system's pthread_create() through the linker's wrap: each call asks decide()
 * what becomes of it, under one mutex-guarded state that every ThreadStartsRefused shares. While
 * no object lives, every start goes straight to the real call. While one lives, starts first use
 * up letThrough, then letThroughLate, whose threads are created at once but run their body only
 * after runLateThreads(). Every other start is counted as refused and returns EAGAIN, and the next
 * one may be held until releaseHeld().
 */
#include "tests/support/thread_start_fake.h"

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>

// The system's own call, as the linker's --wrap names it.
extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*body)(void*), void* arg);

namespace thread_start_fake {
namespace {

// One state for the whole program; changed is notified when a refusal becomes held, is released,
// or late threads may run, and each waiter rechecks its own flag.
struct Refusals {
  std::mutex mu;
  std::condition_variable changed;
  bool armed = false;
  int letThrough = 0;
  int letThroughLate = 0;
  bool lateMayRun = false;
  int refused = 0;
  bool holdNext = false;
  bool held = false;
};

Refusals& refusals() {
  static Refusals state;
  return state;
}

enum class Start { kNow, kLate, kRefused };

// What becomes of this start; a held refusal returns once released.
Start decide() {
  Refusals& state = refusals();
  std::unique_lock lock(state.mu);
  if (!state.armed) return Start::kNow;
  if (state.letThrough > 0) {
    --state.letThrough;
    return Start::kNow;
  }
  // With letThrough 1 and letThroughLate 2, four starts go now, late, late, then refused.
  if (state.letThroughLate > 0) {
    --state.letThroughLate;
    return Start::kLate;
  }
  ++state.refused;
  // holdNext is cleared first, so only this one refusal is held; the wait drops the lock, so
  // waitUntilHeld() and releaseHeld() can run meanwhile.
  if (state.holdNext) {
    state.holdNext = false;
    state.held = true;
    state.changed.notify_all();
    state.changed.wait(lock, [&] { return !state.held; });
  }
  return Start::kRefused;
}

// What a thread let through late runs, once it may.
struct LateBody {
  void* (*body)(void*);
  void* arg;
};

void* runLate(void* late) {
  // Takes ownership of the LateBody the wrapper handed over and frees it once the body returns.
  const std::unique_ptr<LateBody> owned(static_cast<LateBody*>(late));
  {
    Refusals& state = refusals();
    std::unique_lock lock(state.mu);
    state.changed.wait(lock, [&] { return state.lateMayRun; });
  }
  return owned->body(owned->arg);
}

}  // namespace

// A new object restarts the counts, and clearing lateMayRun makes new late threads wait again.
ThreadStartsRefused::ThreadStartsRefused(int letThrough) {
  std::lock_guard lock(refusals().mu);
  refusals().armed = true;
  refusals().letThrough = letThrough;
  refusals().letThroughLate = 0;
  refusals().lateMayRun = false;
  refusals().refused = 0;
}

// Releasing first lets a held refusal return and late threads run their bodies.
ThreadStartsRefused::~ThreadStartsRefused() {
  releaseHeld();
  runLateThreads();
  std::lock_guard lock(refusals().mu);
  refusals().armed = false;
  refusals().holdNext = false;
}

void ThreadStartsRefused::letThrough(int count) {
  std::lock_guard lock(refusals().mu);
  refusals().letThrough += count;
}

void ThreadStartsRefused::letThroughLate(int count) {
  std::lock_guard lock(refusals().mu);
  refusals().letThroughLate += count;
}

void ThreadStartsRefused::runLateThreads() {
  std::lock_guard lock(refusals().mu);
  refusals().lateMayRun = true;
  refusals().changed.notify_all();
}

int ThreadStartsRefused::startsLeft() const {
  std::lock_guard lock(refusals().mu);
  return refusals().letThrough + refusals().letThroughLate;
}

void ThreadStartsRefused::holdNextRefusal() {
  std::lock_guard lock(refusals().mu);
  refusals().holdNext = true;
}

bool ThreadStartsRefused::waitUntilHeld(std::chrono::seconds guard) {
  std::unique_lock lock(refusals().mu);
  return refusals().changed.wait_for(lock, guard, [] { return refusals().held; });
}

void ThreadStartsRefused::releaseHeld() {
  std::lock_guard lock(refusals().mu);
  refusals().held = false;
  refusals().changed.notify_all();
}

int ThreadStartsRefused::refused() const {
  std::lock_guard lock(refusals().mu);
  return refusals().refused;
}

}  // namespace thread_start_fake

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*body)(void*), void* arg) {
  using thread_start_fake::Start;
  switch (thread_start_fake::decide()) {
    case Start::kNow:
      return __real_pthread_create(thread, attr, body, arg);
    case Start::kLate: {
      auto late =
          std::make_unique<thread_start_fake::LateBody>(thread_start_fake::LateBody{body, arg});
      const int err = __real_pthread_create(thread, attr, thread_start_fake::runLate, late.get());
      // Ownership passes to runLate only if the thread was created; otherwise the unique_ptr frees
      // it here.
      if (err == 0) (void)late.release();  // the thread's now
      return err;
    }
    case Start::kRefused:
      break;
  }
  return EAGAIN;
}
