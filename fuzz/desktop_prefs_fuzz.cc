// The desktop.json that a user's disk may hold: any bytes. A closeToTray read
// from it must write back to a text that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "shell/prefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<bool> stored = shell::decodeCloseToTray(text);
  if (!stored) return 0;
  if (shell::decodeCloseToTray(shell::encodeCloseToTray(*stored)) != stored) std::abort();
  return 0;
}
