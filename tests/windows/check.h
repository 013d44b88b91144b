// A tiny check helper for the Windows test programs (they run under Wine, without GoogleTest):
// each failed check prints one line; the program's exit code is the number of failures.
#pragma once

#include <cstdio>
#include <string>

namespace wintest {

inline int& Failures() {
  static int failures = 0;
  return failures;
}

inline void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what.c_str());
    ++Failures();
  }
}

inline int Finish(const char* program) {
  std::printf("%s: %d check(s) failed\n", program, Failures());
  return Failures() ? 1 : 0;
}

}  // namespace wintest
