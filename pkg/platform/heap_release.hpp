#pragma once

namespace varnel::platform {

// Asks the allocator to give memory back to the system as soon as it is
// freed, so that the service shrinks to its resting size once a load is
// over. Call it once at start-up, before the first connection is served.
//
// glibc maps large blocks on their own and unmaps them when they are freed,
// but by default it raises that size each time such a block is freed: after
// a few large requests, blocks of several megabytes come from the heap, where
// a long-lived small block above them keeps the heap from shrinking. Here
// the size stays fixed. macOS's allocator returns large blocks by itself.
void returnFreedMemoryPromptly();

// Gives back the free memory the allocator still keeps, in the middle of its
// heap as well as at the top: after thousands of connections have come and
// gone, their small blocks leave free pages between the ones still in use.
// Takes time in proportion to the heap; call it when a burst is over, not
// per request.
void releaseFreedMemory();

}  // namespace varnel::platform
