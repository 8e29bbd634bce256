#pragma once

namespace varnel::platform {

// Gives back the free memory the allocator still keeps, in the middle of its
// heap as well as at the top, so that the service shrinks to its resting size
// once a load is over: after thousands of connections have come and gone,
// their blocks leave free pages between the ones still in use. Takes time in
// proportion to the heap; call it when a burst is over, not per request.
//
// glibc keeps freed memory for reuse, which is also what makes a flood cheap
// to serve: a new connection's buffer lands on pages already in memory.
// Mapping large blocks on their own instead would return them at once but
// make every one cost its page faults again. macOS's allocator returns large
// blocks by itself and is asked for the rest.
void releaseFreedMemory();

}  // namespace varnel::platform
