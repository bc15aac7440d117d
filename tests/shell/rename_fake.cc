#include "tests/shell/rename_fake.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

// The system's own call, as the linker's --wrap names it.
extern "C" int __real_renameat2(int fromDir, const char* from, int toDir, const char* to,
                                unsigned int flags);

namespace rename_fake {
namespace {

struct Replacement {
  std::mutex mutex;
  std::string path;  // empty once made, or when none is to be
  std::string content;
};

Replacement& replacement() {
  static Replacement state;
  return state;
}

// Called after a rename gave a file the name `to`.
void replaceIfArmed(const char* to) {
  Replacement& state = replacement();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (state.path.empty() || state.path != to) return;
  (void)::unlink(to);
  const int fd = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, state.content.data(), state.content.size());
    ::close(fd);
  }
  state.path.clear();
}

}  // namespace

ReplacedOnceNamed::ReplacedOnceNamed(std::string path, std::string content) {
  Replacement& state = replacement();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.path = std::move(path);
  state.content = std::move(content);
}

ReplacedOnceNamed::~ReplacedOnceNamed() {
  Replacement& state = replacement();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.path.clear();
}

}  // namespace rename_fake

extern "C" int __wrap_renameat2(int fromDir, const char* from, int toDir, const char* to,
                                unsigned int flags) {
  const int result = __real_renameat2(fromDir, from, toDir, to, flags);
  const int saved = errno;
  if (result == 0) rename_fake::replaceIfArmed(to);
  errno = saved;
  return result;
}
