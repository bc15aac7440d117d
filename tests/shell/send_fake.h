// A write held back just before it goes out, played inside the shell test
// program: its link routes send() through the fake (tests/CMakeLists.txt),
// which passes every call on to the system unchanged unless a test holds the
// object below.
#pragma once

#include <string>

namespace send_fake {

// While one lives, the first send() of exactly `bytes` waits before it is
// passed on until it is let go, as a thread that the system does not run for
// a while would: whatever its caller holds, it goes on holding. The end of
// the scope lets it go too; a guard against hangs, far beyond any test's
// wait, lets it go on its own.
class HeldBeforeSent {
 public:
  explicit HeldBeforeSent(std::string bytes);
  ~HeldBeforeSent();
  HeldBeforeSent(const HeldBeforeSent&) = delete;
  HeldBeforeSent& operator=(const HeldBeforeSent&) = delete;

  // Waits (within a guard) until such a send waits; false when none came.
  bool waitUntilHeld();
  // Lets the held send go on, and every later one pass.
  void letGo();
};

}  // namespace send_fake
