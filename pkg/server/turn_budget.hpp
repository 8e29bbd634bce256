#pragma once

#include <cstdint>

namespace varnel::server {

// The share of the event loop's single thread that one reply may take before
// other connections get a turn. Work is counted in bytes: the bytes written,
// plus a fixed amount for each system call, which costs about as much as
// copying that many bytes. A turn's worth is about a millisecond on the
// machines the service runs on, so no reply keeps the others, or a signal,
// waiting longer than that.
class TurnBudget {
 public:
  static constexpr std::uint64_t kBytesPerTurn = 1024 * 1024;
  static constexpr std::uint64_t kBytesPerCall = 4096;

  // Counts one system call that moved bytes; true when the turn is used up,
  // which starts the next one.
  bool spend(std::uint64_t bytes) {
    used_ += bytes + kBytesPerCall;
    if (used_ < kBytesPerTurn) return false;
    used_ = 0;
    return true;
  }
  // After a wait in the event loop the others have had their turn.
  void reset() { used_ = 0; }

 private:
  std::uint64_t used_ = 0;
};

}  // namespace varnel::server
