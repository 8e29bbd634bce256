#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/device.hpp"

namespace varnel::ctl {

// Whether a board may be what a user just plugged in: not built into the
// computer, not a Bluetooth service, not a UART of the machine's own.
[[nodiscard]] bool mayBePlugged(const Device& board);

// The board that appeared last among those that may be plugged, ties to the
// first in the order given; nullptr when there is none.
[[nodiscard]] const Device* latestBoard(const std::vector<Device>& boards);

// Whether glob (fnmatch, "*" matching "/" too) matches the board: any node's
// path, name, or name without cu./tty.; its USB device's VID:PID ("10c4:ea60",
// "303a:*", hex of either case), serial, product or manufacturer; or the name
// the table of known identities gives it. An empty glob matches all.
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
