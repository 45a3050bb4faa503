#pragma once

// How a fuzz target reports a broken invariant: a message and an abort,
// which libFuzzer keeps as a crash with its input.

#include <cstdio>
#include <cstdlib>

namespace kestrune::fuzz {

inline void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace kestrune::fuzz
