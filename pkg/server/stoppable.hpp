#pragma once

namespace varnel::server {

enum class StopMode {
  // The kernel may still send what was written before.
  kGraceful,
  // With a reset, so that the kernel drops at once what the client left
  // unread instead of holding it for a peer that does not read.
  kAbortive,
};

// What the connection registry may ask of a connection it holds: to end. The
// connection closes its socket at once and ends, at its next step, as if the
// client had left.
class Stoppable {
 public:
  virtual void stop(StopMode mode) = 0;

 protected:
  Stoppable() = default;
  ~Stoppable() = default;
  Stoppable(const Stoppable&) = default;
  Stoppable& operator=(const Stoppable&) = default;
};

}  // namespace varnel::server
