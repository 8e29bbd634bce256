#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/platform/usb_registry.hpp"
#include "pkg/usb/node_facts.hpp"
#include "pkg/usb/port_names.hpp"

namespace varnel::ctl {

// A process holding a node open, as the service's own facts name it.
using Holder = usb::NodeHolder;

// The USB device behind a node, the interface it belongs to and its driver.
using UsbPort = usb::UsbPort;

// What a device's name says about whether it survives a move to another USB
// socket (see usb::guessNameStability).
using NameStability = usb::NameStability;

// The row of the table of known USB identities for a device's VID:PID, as
// the service names it: the table's name, never the device's own product.
struct Identity {
  std::string name;    // "Silicon Labs CP210x"
  std::string kind;    // "chip", "board", "probe"
  std::string mode;    // "serial", "bootloader_with_port", ...
  std::string source;  // "usb.ids"

  friend bool operator==(const Identity&, const Identity&) = default;
};

// One serial node as a scan or the service reports it, with the facts the
// service decided about it (see usb::describePorts).
struct Node {
  std::string path;
  std::string description;
  std::int64_t appearedMillis = 0;         // 0 when unknown
  std::vector<Holder> holders;             // ascending pid
  std::optional<UsbPort> usb{};            // none: no USB device behind it, or none known
  std::vector<std::string> stablePaths{};  // udev's links to it, in byte order
  std::optional<Identity> identity{};
  // Shared by the nodes of one board and by no other: "usb:1-6.2" exact,
  // "name:usbmodem1410" guessed from names; empty from a service that does
  // not say.
  std::string board{};
  std::string builtin{};   // which port of the computer itself: "bluetooth_incoming"; empty: none
  bool bluetooth = false;  // a Bluetooth serial service or RFCOMM port
  NameStability stability = NameStability::kUnknown;
};

// A USB device that may be a board, without a serial node.
struct PortlessDevice {
  platform::UsbDevice device;
  std::string reason;  // "bootloader", "no_driver"
  std::optional<Identity> identity{};
};

// The nodes of the device directory at one moment.
struct Snapshot {
  std::vector<Node> nodes;
  // False when some process could not be inspected, so holders may be missing.
  bool holdersComplete = true;
  std::vector<PortlessDevice> usbWithoutPort{};
};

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
  bool bluetooth = false;           // a Bluetooth service, never a USB board
  NameStability stability = NameStability::kUnknown;
  // The node to open's USB device, else the first node's that has one.
  std::optional<UsbPort> usb{};
  std::optional<Identity> identity{};
  std::vector<std::string> stablePaths{};  // every node's, in byte order
  std::string board{};                     // the node to open's
};

// "10c4:ea60": four lower-case hex digits each.
[[nodiscard]] std::string vidPidText(std::uint16_t vendorId, std::uint16_t productId);

// One device per key, the twins together, in byte order of keys; the facts
// of the node to open first.
[[nodiscard]] std::vector<Device> groupTwins(const std::vector<Node>& nodes);

// The devices of one board (the same `board`) merged, in the order given; a
// device without one is a board of its own. The first device of a board
// gives the merged one its key, node to open and description.
[[nodiscard]] std::vector<Device> groupBoards(const std::vector<Device>& devices);

}  // namespace varnel::ctl
