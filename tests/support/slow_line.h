// A writer of the process's last line that takes its time, as on a slow
// terminal: any other thread that ends the process meanwhile would be seen
// saying its line too.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace testing_support {

inline void slowLine(std::string_view message) {
  const std::string line = std::string(message) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace testing_support
