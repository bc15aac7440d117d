// What background tasks and the tests that play them signal each other
// with: a count that tasks raise, and a gate that tasks wait at. Every wait
// has a generous guard: a loaded machine may be slow, but a broken pool
// never gets there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace testing_support {

inline constexpr std::chrono::seconds kTaskGuard{60};

// A counter that tasks raise and the test waits on.
class Count {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++n_;
    changed_.notify_all();
  }
  bool waitFor(size_t n, std::chrono::seconds guard = kTaskGuard) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, guard, [&] { return n_ >= n; });
  }
  size_t value() {
    std::lock_guard lock(mu_);
    return n_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  size_t n_ = 0;
};

// A gate that blocked tasks wait at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  bool pass() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kTaskGuard, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
};

}  // namespace testing_support
