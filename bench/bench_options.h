// How the benchmarks read their options: each takes a value ("--runs 300");
// "--help" prints the usage and ends; anything else, or an option without
// its value, is refused with the usage, before anything runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct Option {
  std::string_view name;
  // Takes the value; false when it is not one the option can have.
  std::function<bool(const char* value)> take;
};

// Reads `argv` by `options`; `usage` is the whole usage text.
inline void readOptions(int argc, char** argv, std::string_view usage,
                        const std::vector<Option>& options) {
  const std::string program = std::string(argv[0]).substr(std::string(argv[0]).rfind('/') + 1);
  auto refuse = [&](const std::string& why) {
    std::fprintf(stderr, "%s: %s\n%.*s", program.c_str(), why.c_str(),
                 static_cast<int>(usage.size()), usage.data());
    std::exit(2);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%.*s", static_cast<int>(usage.size()), usage.data());
      std::exit(0);
    }
    const Option* option = nullptr;
    for (const Option& o : options) {
      if (o.name == arg) option = &o;
    }
    if (!option) refuse("unknown option " + std::string(arg));
    if (i + 1 == argc) refuse(std::string(arg) + " needs a value");
    if (!option->take(argv[++i])) refuse("not a value for " + std::string(arg) + ": " + argv[i]);
  }
}

// A number not below zero, whole or not, that is all of `text`.
inline bool readNumber(const char* text, double& out) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0)) return false;
  out = value;
  return true;
}

// A whole number from 1 to `most` that is all of `text`.
inline bool readCount(const char* text, int64_t most, int64_t& out) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > most) return false;
  out = value;
  return true;
}

}  // namespace bench
