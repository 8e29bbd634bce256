#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/usb/node_facts.hpp"

namespace varnel::ctl {

// A process holding a node open, as the service's own facts name it.
using Holder = usb::NodeHolder;

// One serial node as a scan or the service reports it.
struct Node {
  std::string path;
  std::string description;
  std::int64_t appearedMillis = 0;  // 0 when unknown
  std::vector<Holder> holders;      // ascending pid
};

// The nodes of the device directory at one moment.
struct Snapshot {
  std::vector<Node> nodes;
  // False when some process could not be inspected, so holders may be missing.
  bool holdersComplete = true;
};

// What a device's name says about whether it survives a move to another USB
// socket, guessed from the name alone.
enum class NameStability { kUnknown, kStable, kSocket, kDefault };

// One device: the nodes that share a name after their cu./tty. prefix, or,
// once grouped into boards, every node of one piece of hardware.
struct Device {
  std::string key;                 // the node name without cu./tty.: "usbserial-1420"
  std::string open;                // the node to open: the cu. one where there is one
  std::vector<std::string> nodes;  // every node, open first, then in byte order
  std::vector<std::string> keys;   // the keys of the devices grouped here, key first
  std::string description;
  std::int64_t appearedMillis = 0;  // the earliest appearance of any node; 0 when unknown
  std::vector<Holder> holders;      // every process holding any node, once, ascending pid
  bool builtin = false;             // part of the computer itself, never a board
  NameStability stability = NameStability::kUnknown;
};

// The node name without "/dev/" (or any directory) and without its "cu." or
// "tty." prefix: the name a node's twin shares.
[[nodiscard]] std::string deviceKey(std::string_view path);

// Ports that belong to the computer itself (Bluetooth, debug consoles).
[[nodiscard]] bool isBuiltinName(std::string_view key);

// A Bluetooth serial service of a paired device, or any name that says
// Bluetooth; never a USB board.
[[nodiscard]] bool isBluetoothLike(std::string_view key);

[[nodiscard]] NameStability guessNameStability(std::string_view key);

// One device per key, the twins together, in byte order of keys.
[[nodiscard]] std::vector<Device> groupTwins(const std::vector<Node>& nodes);

// The devices that are one piece of hardware merged, in the order given:
// the interfaces of one native-USB board (usbmodem14101 and usbmodem14103,
// names equal but for the last digit), and one CH34x adapter claimed by two
// drivers (wchusbserialN beside usbserial-N). The first device of a group
// gives the merged one its key, node to open and description.
[[nodiscard]] std::vector<Device> groupBoards(const std::vector<Device>& devices);

}  // namespace varnel::ctl
