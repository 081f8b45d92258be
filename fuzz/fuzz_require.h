#pragma once

// A property a fuzz target checks beyond "no crash": when it fails, the
// message goes to the log and the abort makes libFuzzer save the input.

#include <cstdio>
#include <cstdlib>

namespace router::fuzz {

inline void Require(bool holds, const char* target, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

}  // namespace router::fuzz
