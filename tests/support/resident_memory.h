// The test process's memory, resident and mapped, for tests of what it gives
// back to the system.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <sstream>

#include "tests/test_support.h"

namespace testing_support {

// Whether a sanitizer replaces the allocator: it keeps freed memory by
// design, so resident memory says nothing about glibc's then.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerAllocator = true;
#else
inline constexpr bool kSanitizerAllocator = false;
#endif
#else
inline constexpr bool kSanitizerAllocator = false;
#endif

inline constexpr size_t kMiB = size_t{1} << 20;

// This process's memory in bytes: `mapped` its address space, the rest what
// of it is resident.
struct MemoryBytes {
  size_t mapped = 0;
  size_t resident = 0;
};
inline MemoryBytes memoryBytes() {
  std::istringstream statm(readAll("/proc/self/statm"));
  size_t mapped = 0;
  size_t resident = 0;
  statm >> mapped >> resident;
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return {mapped * page, resident * page};
}

inline size_t residentBytes() {
  return memoryBytes().resident;
}

}  // namespace testing_support
