#pragma once

#include <chrono>
#include <string>

namespace varnel::server {

// The pause before retrying a temporarily failed accept: 5 ms after the first
// failure, doubling with each further one up to 1 s, back to 5 ms once an
// accept succeeds.
class AcceptBackoff {
 public:
  // The delay for one more failure in a row.
  std::chrono::milliseconds next();
  void reset() { delay_ = std::chrono::milliseconds::zero(); }

 private:
  std::chrono::milliseconds delay_{0};
};

// A duration the way the log lines write it: "5ms", "640ms", "1s", "1.5s".
[[nodiscard]] std::string formatDuration(std::chrono::milliseconds duration);

// Whether an accept failure (an errno value) passes by itself: out of
// descriptors or memory, interrupted, nothing to accept yet, or the peer gave
// up while it was being accepted.
[[nodiscard]] bool isTemporaryAcceptError(int error);

}  // namespace varnel::server
