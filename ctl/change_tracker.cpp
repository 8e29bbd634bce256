/*
 * Compares each new state of the devices with the one kept from the last call and lists the
 * differences as Change records, matching devices by key and holders by pid. The states must come
 * in order of time, since update replaces the kept one and remembers the last removal, to
 * recognise a device that comes back, perhaps under another name.
 */
#include "ctl/change_tracker.hpp"

#include <algorithm>
#include <string_view>

namespace varnel::ctl {

namespace {

bool holds(const std::vector<Holder>& holders, int pid) {
  return std::any_of(holders.begin(), holders.end(),
                     [pid](const Holder& h) { return h.pid == pid; });
}

void holderChanges(const Device& before, const Device& after, std::int64_t now,
                   std::vector<Change>& out) {
  for (const Holder& holder : after.holders) {
    if (!holds(before.holders, holder.pid)) {
      out.push_back({Change::Kind::kHeld, after.open, {}, holder, now});
    }
  }
  for (const Holder& holder : before.holders) {
    if (!holds(after.holders, holder.pid)) {
      out.push_back({Change::Kind::kFreed, after.open, {}, holder, now});
    }
  }
}

}  // namespace

std::vector<Device> startingPoint(std::vector<Device> seenAtStart,
                                  const std::vector<Device>& firstFull) {
  std::map<std::string_view, const Device*> full;
  for (const Device& device : firstFull) full.emplace(device.key, &device);
  for (Device& device : seenAtStart) {
    const auto it = full.find(device.key);
    // A device missing from the full state ends up with no holders, but it stays in the list, so
    // that a later update can report it gone.
    device.holders = it == full.end() ? std::vector<Holder>{} : it->second->holders;
  }
  return seenAtStart;
}

ChangeTracker::ChangeTracker(const std::vector<Device>& initial) {
  for (const Device& device : initial) devices_.emplace(device.key, device);
}

std::vector<Change> ChangeTracker::update(const std::vector<Device>& devices, std::int64_t now) {
  std::map<std::string, Device> current;
  for (const Device& device : devices) current.emplace(device.key, device);

  // These point into devices_, so devices_ must not be replaced before their last use below.
  std::vector<const Device*> gone;
  for (const auto& [key, device] : devices_) {
    if (!current.contains(key)) gone.push_back(&device);
  }
  std::vector<const Device*> appeared;
  for (const auto& [key, device] : current) {
    if (!devices_.contains(key)) appeared.push_back(&device);
  }

  std::vector<Change> changes;
  // A single arrival replaces the single device gone at the same moment, or
  // the latest removal when it was a single device, recent and not yet taken.
  std::optional<std::string> movedFrom;
  if (appeared.size() == 1 && gone.size() == 1) {
    movedFrom = gone.front()->open;
  } else if (appeared.size() == 1 && gone.empty() && lastRemoval_ && lastRemoval_->single &&
             !lastRemoval_->taken && now - lastRemoval_->atMillis <= kMoveMillis) {
    // The kGone of this device went out in an earlier update. Gone at 1000 and back at 5500 is a
    // move; back at 6001, 5001 ms later, is an appearance. Marking the removal taken keeps a
    // second arrival from claiming it.
    movedFrom = lastRemoval_->device.open;
    lastRemoval_->taken = true;
  }

  if (!movedFrom) {
    for (const Device* device : gone) {
      changes.push_back({Change::Kind::kGone, device->open, {}, {}, now});
    }
  }
  for (const Device* device : appeared) {
    if (movedFrom) {
      changes.push_back({Change::Kind::kMoved, device->open, *movedFrom, {}, now});
    } else {
      changes.push_back({Change::Kind::kAppeared, device->open, {}, {}, now});
    }
  }
  for (const auto& [key, device] : current) {
    const auto before = devices_.find(key);
    // A new device is compared with an empty one, so the holders it already has are reported as
    // held; a device that is gone yields no kFreed.
    holderChanges(before == devices_.end() ? Device{} : before->second, device, now, changes);
  }

  if (!gone.empty()) {
    lastRemoval_ = Removal{*gone.front(), now, gone.size() == 1, movedFrom.has_value()};
  }
  devices_ = std::move(current);
  return changes;
}

}  // namespace varnel::ctl
