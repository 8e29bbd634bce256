/*
 * Sets both signals to ignored for the whole process, threads included.
 */
#include "pkg/platform/process_signals.hpp"

#include <csignal>

namespace varnel::platform {

void ignoreProcessSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGCHLD, SIG_IGN);
}

}  // namespace varnel::platform
