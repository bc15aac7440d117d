// A file that takes another's place the moment that one gets its name,
// played inside the shell test program: its link routes renameat2() through
// the fake (tests/CMakeLists.txt), which passes every call on to the system
// unchanged unless a test holds the object below.
#pragma once

#include <string>

namespace rename_fake {

// While one lives, the first rename that gives a file the name `path` is
// followed at once by another file in its place: the renamed one is removed
// and a regular file holding `content` made there, as by another process
// between the rename and whatever the program does next.
class ReplacedOnceNamed {
 public:
  ReplacedOnceNamed(std::string path, std::string content);
  ~ReplacedOnceNamed();
  ReplacedOnceNamed(const ReplacedOnceNamed&) = delete;
  ReplacedOnceNamed& operator=(const ReplacedOnceNamed&) = delete;
};

}  // namespace rename_fake
