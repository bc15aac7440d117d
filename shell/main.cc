/*
 * Sets up the allocator, file-size-limit handling and fatal reporting before the shell runs; run's
 * status becomes the exit code.
 */
#include "shell/diagnostics.h"
#include "shell/run.h"
#include "support/fatal.h"
#include "support/file_size_limit.h"
#include "support/memory.h"

int main() {
  support::setUpAllocator();
  support::failWritesBeyondFileSizeLimit();
  support::setFatalReport(shell::printLine);
  // 0 after a clean end, 1 after a failed start or any other error.
  return shell::run();
}
