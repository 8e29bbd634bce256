#pragma once

#include <cstdint>

namespace varnel::server {

// Tells when a burst of client memory is ending, so that the allocator can be
// asked to give back what it keeps: each time the memory held falls to a
// quarter of what it was at the last such time (or at its peak), from a
// peak worth the trouble down to a resting level. What connections free
// after the last pass stays with the allocator, so the passes go on down to
// rest: a few of them per burst. It watches the figure it is given and
// nothing else: no timer runs while the service is idle.
class BurstEnd {
 public:
  // Smaller peaks leave too little behind to be worth a pass over the heap.
  static constexpr std::uint64_t kWorthwhilePeak = 8 * 1024 * 1024;
  // At or below this the burst is over.
  static constexpr std::uint64_t kResting = 1024 * 1024;

  // Takes the memory held now; true when a pass is due.
  bool update(std::uint64_t held) {
    if (held > peak_) peak_ = held;
    if (peak_ >= kWorthwhilePeak) armed_ = true;
    if (!armed_ || held > peak_ / 4) return false;
    peak_ = held;
    if (held <= kResting) armed_ = false;
    return true;
  }

 private:
  std::uint64_t peak_ = 0;
  bool armed_ = false;
};

}  // namespace varnel::server
