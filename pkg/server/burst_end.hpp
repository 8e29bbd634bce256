#pragma once

#include <cstdint>

namespace varnel::server {

// Tells when a burst of client memory is over, so that the allocator can be
// asked to give back what it keeps: when the memory held falls to a quarter
// of its peak since the last end, and that peak was worth the trouble. It
// watches the figure it is given and nothing else: no timer runs while the
// service is idle.
class BurstEnd {
 public:
  // Smaller peaks leave too little behind to be worth a pass over the heap.
  static constexpr std::uint64_t kWorthwhilePeak = 8 * 1024 * 1024;

  // Takes the memory held now; true when a burst has just ended.
  bool update(std::uint64_t held) {
    if (held > peak_) {
      peak_ = held;
      return false;
    }
    if (peak_ < kWorthwhilePeak || held > peak_ / 4) return false;
    peak_ = held;
    return true;
  }

 private:
  std::uint64_t peak_ = 0;
};

}  // namespace varnel::server
