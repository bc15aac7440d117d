#include "support/file_size_limit.h"

#include <signal.h>

namespace support {

void failWritesBeyondFileSizeLimit() {
  // Ignored, the signal is not sent at all: the write returns what it wrote,
  // or fails with EFBIG when it wrote nothing.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace support
