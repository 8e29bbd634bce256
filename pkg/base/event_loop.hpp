#pragma once

#include <cstdint>
#include <functional>

#include "pkg/base/error.hpp"

namespace varnel {

// What the code that lives on the service's one event loop needs of it: a
// steady clock, a call after a delay, a job run away from the loop that
// continues on it, and a wait for a descriptor. Behind this port that code
// is pure enough to be driven by a fake loop in tests; the service's
// implementation is Asio's (server::AsioEventLoop).
//
// Every callback runs on the loop, never from within the call that hands it
// over.
class EventLoop {
 public:
  // What runs on the loop once an off-loop job is done.
  using Continuation = std::function<void()>;
  using Job = std::function<Continuation()>;

  virtual ~EventLoop() = default;

  // Milliseconds of a clock that only moves forward.
  [[nodiscard]] virtual std::int64_t steadyMillis() const = 0;
  // Calls fire once, delayMillis from now. There is no cancelling: a caller
  // that changes its mind ignores the call when it comes.
  virtual void callAfter(std::int64_t delayMillis, std::function<void()> fire) = 0;
  // Runs job on one thread beside the loop, one job at a time in the order
  // given, and what it returns on the loop. A job stuck in the kernel holds
  // the jobs after it, never the loop.
  virtual void runOffLoop(Job job) = 0;
  // Calls ready once fd is readable, with an empty Error, or with the error
  // that ended the wait (the descriptor refused, or the loop shut down). One
  // wait per call; fd stays the caller's.
  virtual void awaitReadable(int fd, std::function<void(Error)> ready) = 0;
  // The caller is done with fd and closes it next: the loop lets go of it
  // (a wait still pending on it is dropped, uncalled), so that a descriptor
  // opened later with the same number starts afresh.
  virtual void forget(int fd) = 0;
};

}  // namespace varnel
