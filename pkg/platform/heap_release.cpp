#include "pkg/platform/heap_release.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace varnel::platform {

void returnFreedMemoryPromptly() {
#if defined(__GLIBC__)
  // Blocks of this size and more are mapped on their own: a grown connection
  // buffer, a large request's fields, a listing's names.
  constexpr int kMapOnItsOwn = 64 * 1024;
  // Free memory at the top of the heap past this much goes back at once.
  constexpr int kTrimAbove = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMapOnItsOwn);
  mallopt(M_TRIM_THRESHOLD, kTrimAbove);
#endif
}

}  // namespace varnel::platform
