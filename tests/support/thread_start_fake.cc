#include "tests/support/thread_start_fake.h"

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

// The system's own call, as the linker's --wrap names it.
extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*body)(void*), void* arg);

namespace thread_start_fake {
namespace {

struct Refusals {
  std::mutex mu;
  std::condition_variable changed;
  bool armed = false;
  int letThrough = 0;
  int refused = 0;
  bool holdNext = false;
  bool held = false;
};

Refusals& refusals() {
  static Refusals state;
  return state;
}

// Whether this start is refused; a held refusal returns once released.
bool refuses() {
  Refusals& state = refusals();
  std::unique_lock lock(state.mu);
  if (!state.armed) return false;
  if (state.letThrough > 0) {
    --state.letThrough;
    return false;
  }
  ++state.refused;
  if (state.holdNext) {
    state.holdNext = false;
    state.held = true;
    state.changed.notify_all();
    state.changed.wait(lock, [&] { return !state.held; });
  }
  return true;
}

}  // namespace

ThreadStartsRefused::ThreadStartsRefused(int letThrough) {
  std::lock_guard lock(refusals().mu);
  refusals().armed = true;
  refusals().letThrough = letThrough;
  refusals().refused = 0;
}

ThreadStartsRefused::~ThreadStartsRefused() {
  releaseHeld();
  std::lock_guard lock(refusals().mu);
  refusals().armed = false;
  refusals().holdNext = false;
}

void ThreadStartsRefused::letThrough(int count) {
  std::lock_guard lock(refusals().mu);
  refusals().letThrough += count;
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
  if (thread_start_fake::refuses()) return EAGAIN;
  return __real_pthread_create(thread, attr, body, arg);
}
