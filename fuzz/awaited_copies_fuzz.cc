// The ids a page gives its requests, by either road, at any pace: the store
// that holds those awaiting their copies, checked at every step against the
// plainest account of what must wait (tests/shell/awaited_copies_model.h).
//
// Each three bytes are one arrival: the step from the last id (signed, so
// ids mostly near each other, rising, falling or back and forth), the road,
// and how long after the last it came (0 to 12.75 s).
//
// What must hold: nothing crashes or leaks; every id waits its whole wait
// and at most a run's more; the counts agree.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/awaited_copies.h"
#include "tests/shell/awaited_copies_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shell::awaitedCopies store;
  testing_support::awaitedModel model;
  shell::deliveryClock::time_point now{};
  int64_t id = 0;
  for (size_t at = 0; at + 3 <= size; at += 3) {
    id += static_cast<int8_t>(data[at]);
    const shell::route by = data[at + 1] & 1 ? shell::route::hostBridge : shell::route::queue;
    now += std::chrono::milliseconds(50) * data[at + 2];
    const std::string fault = model.arrive(store, id, by, now);
    if (!fault.empty()) {
      std::fprintf(stderr, "arrival %zu: %s\n", at / 3, fault.c_str());
      std::abort();
    }
  }
  return 0;
}
