/*
 * Nodes become devices in two steps: groupTwins folds nodes whose paths give the same key into one
 * Device, and groupBoards then folds devices that name the same board. Both steps merge alike:
 * holders are united by pid, stable paths by text, and the earliest known appearance wins. The
 * node to open is settled in the first step, and the second keeps that of a board's first device.
 */
#include "ctl/device.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

namespace varnel::ctl {

namespace {

// A pid already in the list keeps its first entry, so a process holding both twins is listed once.
void addHolders(std::vector<Holder>& into, const std::vector<Holder>& from) {
  for (const Holder& holder : from) {
    const bool known =
        std::any_of(into.begin(), into.end(), [&](const Holder& h) { return h.pid == holder.pid; });
    if (!known) into.push_back(holder);
  }
  std::sort(into.begin(), into.end(),
            [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
}

void addStablePaths(std::vector<std::string>& into, const std::vector<std::string>& from) {
  into.insert(into.end(), from.begin(), from.end());
  std::sort(into.begin(), into.end());
  into.erase(std::unique(into.begin(), into.end()), into.end());
}

// Zero means unknown, so a plain minimum would let it win: (0, 700) gives 700, and only (0, 0)
// stays 0.
std::int64_t earliest(std::int64_t a, std::int64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// The open node first, then the others in byte order.
void orderNodes(Device& device) {
  std::sort(device.nodes.begin(), device.nodes.end());
  // Rotating just the part up to the open node keeps the others sorted: a, b, c with c open
  // becomes c, a, b, where a swap would give c, b, a.
  const auto open = std::find(device.nodes.begin(), device.nodes.end(), device.open);
  if (open != device.nodes.end()) std::rotate(device.nodes.begin(), open, open + 1);
}

// The facts of the node to open become the device's; a USB device known
// only of its twin stays.
void takeFacts(Device& device, const Node& node) {
  device.builtin = !node.builtin.empty();
  device.bluetooth = node.bluetooth;
  device.stability = node.stability;
  device.board = node.board;
  if (node.usb) {
    device.usb = node.usb;
    device.identity = node.identity;
  }
}

}  // namespace

std::string vidPidText(std::uint16_t vendorId, std::uint16_t productId) {
  // Nine characters and the final NUL: a 16-bit value never needs more than four hex digits.
  char text[10];
  std::snprintf(text, sizeof text, "%04x:%04x", vendorId, productId);
  return text;
}

std::vector<Device> groupTwins(const std::vector<Node>& nodes) {
  std::map<std::string, Device> byKey;
  for (const Node& node : nodes) {
    const std::string key = usb::deviceKey(node.path);
    Device& device = byKey[key];
    if (device.key.empty()) {
      device.key = key;
      device.keys = {key};
    }
    device.nodes.push_back(node.path);
    // The cu. node opens at once; its tty. twin waits for carrier detect.
    const bool opens =
        device.open.empty() || (usb::isCallOutNode(node.path) && !usb::isCallOutNode(device.open));
    // A cu. node that comes after its tty. twin takes over here, but an empty description does not
    // wipe out the one the twin gave.
    if (opens) {
      device.open = node.path;
      if (!node.description.empty()) device.description = node.description;
      takeFacts(device, node);
    } else if (!device.usb && node.usb) {
      device.usb = node.usb;
      device.identity = node.identity;
    }
    if (device.description.empty()) device.description = node.description;
    device.appearedMillis = earliest(device.appearedMillis, node.appearedMillis);
    addHolders(device.holders, node.holders);
    addStablePaths(device.stablePaths, node.stablePaths);
  }
  std::vector<Device> devices;
  devices.reserve(byKey.size());
  for (auto& [key, device] : byKey) {
    // Node order waits until now because any later node could still have changed which one is
    // open.
    orderNodes(device);
    devices.push_back(std::move(device));
  }
  return devices;
}

std::vector<Device> groupBoards(const std::vector<Device>& devices) {
  std::vector<Device> boards;
  std::map<std::string, std::size_t> boardOf;  // board -> position in boards
  for (const Device& member : devices) {
    if (member.board.empty()) {
      boards.push_back(member);
      continue;
    }
    // The position is recorded before the push that fills it. An index stays valid when boards
    // reallocates, which a pointer would not.
    const auto [at, fresh] = boardOf.try_emplace(member.board, boards.size());
    if (fresh) {
      boards.push_back(member);
      continue;
    }
    Device& board = boards[at->second];
    board.keys.push_back(member.key);
    board.nodes.insert(board.nodes.end(), member.nodes.begin(), member.nodes.end());
    board.appearedMillis = earliest(board.appearedMillis, member.appearedMillis);
    addHolders(board.holders, member.holders);
    addStablePaths(board.stablePaths, member.stablePaths);
    board.builtin = board.builtin || member.builtin;
    board.bluetooth = board.bluetooth || member.bluetooth;
    if (!board.usb && member.usb) {
      board.usb = member.usb;
      board.identity = member.identity;
    }
  }
  for (Device& board : boards) {
    if (board.keys.size() > 1) orderNodes(board);
  }
  return boards;
}

}  // namespace varnel::ctl
