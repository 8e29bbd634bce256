#include "pkg/platform/heap_release.hpp"

// Any C library header: it defines __GLIBC__ where glibc is the library.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#elif defined(__APPLE__)
#include <malloc/malloc.h>
#endif

namespace varnel::platform {

void releaseFreedMemory() {
#if defined(__GLIBC__)
  // 0: keep no slack at the top; the free pages inside are returned too.
  (void)malloc_trim(0);  // whether any was returned is of no use
#elif defined(__APPLE__)
  // Every zone (NULL), as much as it can (a goal of 0 bytes means no limit).
  (void)malloc_zone_pressure_relief(nullptr, 0);  // how much was returned is of no use
#endif
}

}  // namespace varnel::platform
