#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ctl/device.hpp"

namespace varnel::ctl {

struct Change {
  enum class Kind { kAppeared, kGone, kMoved, kHeld, kFreed };
  Kind kind = Kind::kAppeared;
  std::string path;  // the device's node to open (for kGone, as it was)
  std::string from;  // kMoved: the node it had before
  Holder holder;     // kHeld, kFreed
  std::int64_t atMillis = 0;
};

// Within this long a device that went and one that came are taken for one
// board that moved: a reset, an upload or a bootloader jump re-enumerates it,
// and another USB socket renames it.
inline constexpr std::int64_t kMoveMillis = 5000;

// The changes between successive states of the devices (twins grouped, by
// key): what appeared, went, moved, and which processes opened or closed one.
class ChangeTracker {
 public:
  explicit ChangeTracker(const std::vector<Device>& initial);

  // The changes since the last state, in the order: gone, appeared or moved
  // (in order of keys), held and freed.
  [[nodiscard]] std::vector<Change> update(const std::vector<Device>& devices, std::int64_t now);

 private:
  struct Removal {
    Device device;
    std::int64_t atMillis = 0;
    bool single = false;  // the only device gone at that moment
    bool taken = false;   // already explained a move
  };

  std::map<std::string, Device> devices_;
  std::optional<Removal> lastRemoval_;
};

// Where a watch starts: the devices seen when it began, each with the holders
// the first full state gives it. A holder walk takes a while; what appeared or
// went meanwhile is news, while a port already held is not.
[[nodiscard]] std::vector<Device> startingPoint(std::vector<Device> seenAtStart,
                                                const std::vector<Device>& firstFull);

}  // namespace varnel::ctl
