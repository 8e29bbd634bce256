#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/device.hpp"

namespace varnel::ctl {

// Whether a board may be what a user just plugged in: not built into the
// computer and not a Bluetooth service.
[[nodiscard]] bool mayBePlugged(const Device& board);

// The board that appeared last among those that may be plugged, ties to the
// first in the order given; nullptr when there is none.
[[nodiscard]] const Device* latestBoard(const std::vector<Device>& boards);

// Whether glob (fnmatch, "*" matching "/" too) matches any node of the board:
// its path, its name, or its name without cu./tty. An empty glob matches all.
[[nodiscard]] bool matchesGlob(const Device& board, const std::string& glob);

// What a wait looks for: boards that may be plugged, match the glob, and
// none of whose devices (keys) is among the known ones.
[[nodiscard]] std::vector<Device> waitCandidates(const std::vector<Device>& boards,
                                                 const std::set<std::string>& known,
                                                 const std::string& glob);

// The keys of every device of the boards.
[[nodiscard]] std::set<std::string> keysOf(const std::vector<Device>& boards);

// known without the keys no longer present: a device unplugged after the
// wait began is new again when it comes back.
void forgetGone(std::set<std::string>& known, const std::vector<Device>& boards);

// The device that name names: one of its nodes' paths ("/dev/cu.x"), a node's
// name ("cu.x"), or its key ("x"); nullptr when none does.
[[nodiscard]] const Device* findDevice(const std::vector<Device>& devices, std::string_view name);

}  // namespace varnel::ctl
