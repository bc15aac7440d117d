// Writes beyond the process's limit on the size of files (RLIMIT_FSIZE),
// which anyone allowed to may lower at any time, prlimit among them.
#pragma once

namespace support {

// Makes a write beyond the limit fail with EFBIG ("File too large"), as an
// error of that write, instead of ending the process without a word by
// SIGXFSZ. Call it once, first thing in main. The processes it starts get the
// signal's default back (support/process.h).
void failWritesBeyondFileSizeLimit();

}  // namespace support
