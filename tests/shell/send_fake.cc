/*
 * Wraps send() so a test can stall one write: the constructor arms a process-wide hold on exact
 * bytes, the first matching send waits until letGo or a sixty-second guard, and waitUntilHeld
 * reports its arrival. One mutex and condition variable guard all state.
 */
#include "tests/shell/send_fake.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

// The system's own call, as the linker's --wrap names it.
extern "C" ssize_t __real_send(int fd, const void* data, size_t size, int flags);

namespace send_fake {
namespace {

using namespace std::chrono_literals;

// Far beyond any wait of a test.
constexpr auto kGuard = 60s;

// Once held is true, later sends of the same bytes pass straight through.
struct Hold {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  std::string bytes;
  bool held = false;
  bool letGo = false;
};

Hold& hold() {
  static Hold state;
  return state;
}

// Called before every send: waits there when it is the one to hold.
void waitIfHeld(const void* data, size_t size) {
  Hold& state = hold();
  std::unique_lock<std::mutex> lock(state.mutex);
  if (!state.armed || state.held || size != state.bytes.size() ||
      std::memcmp(data, state.bytes.data(), size) != 0) {
    return;
  }
  // Set before waiting, so waitUntilHeld wakes while this caller still blocks.
  state.held = true;
  state.changed.notify_all();
  state.changed.wait_for(lock, kGuard, [&] { return state.letGo; });
}

}  // namespace

HeldBeforeSent::HeldBeforeSent(std::string bytes) {
  Hold& state = hold();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.armed = true;
  state.bytes = std::move(bytes);
  // Reset so each new object holds again.
  state.held = false;
  state.letGo = false;
}

HeldBeforeSent::~HeldBeforeSent() {
  // Wakes any waiting send first; disarming alone would leave it asleep until the guard.
  letGo();
  Hold& state = hold();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.armed = false;
}

bool HeldBeforeSent::waitUntilHeld() {
  Hold& state = hold();
  std::unique_lock<std::mutex> lock(state.mutex);
  return state.changed.wait_for(lock, kGuard, [&] { return state.held; });
}

void HeldBeforeSent::letGo() {
  Hold& state = hold();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.letGo = true;
  state.changed.notify_all();
}

}  // namespace send_fake

extern "C" ssize_t __wrap_send(int fd, const void* data, size_t size, int flags) {
  // Waiting before the real call keeps the bytes off the socket while held.
  send_fake::waitIfHeld(data, size);
  return __real_send(fd, data, size, flags);
}
