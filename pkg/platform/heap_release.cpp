#include "pkg/platform/heap_release.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#elif defined(__APPLE__)
#include <malloc/malloc.h>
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

void releaseFreedMemory() {
#if defined(__GLIBC__)
  // 0: keep no slack at the top; the free pages inside are returned too.
  (void)malloc_trim(0);
#elif defined(__APPLE__)
  // Every zone (NULL), as much as it can (0 bytes asked means no goal).
  (void)malloc_zone_pressure_relief(nullptr, 0);
#endif
}

}  // namespace varnel::platform
