#pragma once

namespace varnel::platform {

// Sets the process-wide dispositions the service relies on; call it once at
// start-up, before openBrowser and before the first connection is served:
// - SIGPIPE is ignored, so a write to a peer that has gone reports EPIPE
//   instead of ending the process (Linux sendfile has no per-call flag to
//   suppress the signal);
// - SIGCHLD is ignored, so the kernel reaps children that nothing waits for,
//   such as the one openBrowser starts.
// openBrowser gives its child the default dispositions back.
void ignoreProcessSignals();

}  // namespace varnel::platform
