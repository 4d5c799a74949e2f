// Support of the placeholder files Stub*.cpp.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void QelStubReached(const char* name) {
  std::fprintf(stderr, "platform: %s is not implemented yet\n", name);
  std::abort();
}
