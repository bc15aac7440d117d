#include "support/thread_start.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace support {
namespace {

// An exception out of `body` ends the process, as with std::thread.
void* runBody(void* owned) noexcept {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(owned));
  (*body)();
  return nullptr;
}

}  // namespace

Status startThread(std::function<void()> body) {
  // pthread_create itself, not std::thread: its refusal is a number rather
  // than an exception, and the support tests can play one at its name.
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  if (int err = ::pthread_attr_init(&attr); err != 0) return makeError(std::strerror(err));
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int err = ::pthread_create(&thread, &attr, runBody, owned.get());
  ::pthread_attr_destroy(&attr);
  if (err != 0) return makeError(std::strerror(err));
  owned.release();  // the thread's now
  return {};
}

}  // namespace support
