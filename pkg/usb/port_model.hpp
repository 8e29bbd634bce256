#pragma once

#include "pkg/platform/usb_registry.hpp"
#include "pkg/usb/node_facts.hpp"

namespace varnel::usb {

// What is behind each node, and which nodes are one board: the registry's
// facts where it names the node (its USB device and interface, the links
// udev made, the table's row for the device), the nodes of one USB device
// one board; where it does not, the board is guessed from the names (the
// cu./tty. twins, a native-USB board's interfaces, a CH34x adapter claimed
// by two drivers). Also lists the registry's USB devices that have no node
// and may be boards: kBootloader for a device the table knows as a
// bootloader without a port, and kNoDriver for a serial bridge the table
// knows (the caller holds those back until they have been portless a
// while).
// Hubs and devices the table does not know (mice, keyboards) are never
// listed. Without a registry (nullptr) every board is a guess from names and
// none is portless.
void describePorts(NodeFacts& facts, const platform::UsbRegistry* registry);

// The same for facts described before: what the registry said then goes.
void redescribePorts(NodeFacts& facts, const platform::UsbRegistry* registry);

}  // namespace varnel::usb
