#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/error.hpp"
#include "pkg/base/result.hpp"
#include "pkg/platform/file_holders.hpp"
#include "pkg/platform/file_identity.hpp"
#include "pkg/platform/usb_registry.hpp"
#include "pkg/usb/identity_table.hpp"
#include "pkg/usb/port_names.hpp"

namespace varnel::usb {

struct NodeHolder {
  int pid = 0;
  std::string command;

  friend bool operator==(const NodeHolder&, const NodeHolder&) = default;
};

// The USB device behind a node, and the interface of it the node belongs to.
struct UsbPort {
  platform::UsbDevice device;
  std::optional<int> interfaceNumber;
  std::optional<std::string> driver;
};

// What the service can tell about one serial node without opening it.
struct NodeFact {
  std::string path;
  std::int64_t appearedMillis = 0;
  std::vector<NodeHolder> holders;  // ascending pid, each process once
  platform::FileIdentity identity;  // which file the node is, not served
  // From the system's registry; none where no USB device is behind the node
  // or the registry is not known.
  // Shared by the nodes of one device, and none for most nodes: the facts
  // of ten thousand nodes are copied whole.
  std::shared_ptr<const UsbPort> usb{};
  std::vector<std::string> stablePaths{};        // links udev made to it, in byte order
  std::optional<KnownIdentity> knownIdentity{};  // the table's row for its device
  // Shared by the nodes of one board and by no other: "usb:" and the
  // device's location where that is known, else "name:" and the key of the
  // board its name is guessed to belong to (see guessBoardKeys).
  std::string board{};
  // What the name says, where no USB device is known behind it (see
  // port_names.hpp): a port of the computer itself, a Bluetooth one; and
  // whether the name survives a move to another socket, always.
  std::optional<BuiltinPort> builtin{};
  bool bluetooth = false;
  NameStability nameStability = NameStability::kUnknown;
};

// Why a USB device that may be a board has no serial node.
enum class PortlessReason {
  kBootloader,  // in a bootloader that makes no serial port (a drive, DFU, HID)
  kNoDriver,    // a serial bridge with no node two seconds after it came
};
[[nodiscard]] std::string_view portlessReasonName(PortlessReason reason);

struct PortlessDevice {
  platform::UsbDevice device;
  PortlessReason reason = PortlessReason::kNoDriver;
  std::optional<KnownIdentity> knownIdentity;
};

struct NodeFacts {
  std::vector<NodeFact> nodes;
  bool holdersComplete = true;
  // In the registry's order; a kNoDriver one only once it has been there,
  // portless, for NodeFactsService::kNoDriverMillis.
  std::vector<PortlessDevice> usbWithoutPort{};
};

// A node as its status shows it, before the holders are known.
struct SeenNode {
  std::string path;
  platform::FileIdentity identity;
  std::int64_t appearedMillis = 0;
  // False for a link out of the device directory, whose file is not known
  // (see platform::nodeAppearance).
  bool fileKnown = true;
};

// The facts of nodes, in their order, each with the holders of its file. Two
// names of one file (a link and its target) share its holders. A node whose
// file is not known gets none, and the facts say holders may be missing
// (holdersComplete false): whoever has the file open holds the board, but
// learning which file it is would be a status call outside the device
// directory, and the link's own identity is no file anybody holds (opening a
// link opens its target).
[[nodiscard]] NodeFacts attachHolders(std::vector<SeenNode> nodes,
                                      const platform::FileHolderScan& scan);

// What one collection of the facts must gather afresh.
struct CollectionNeeds {
  // The system's registry may have changed since it was last read.
  bool registryOld = true;
  // The last facts, when nothing but the registry may have changed since:
  // their nodes and holders stand, and are only described again; none when
  // the nodes are to be listed and their holders walked.
  std::optional<NodeFacts> sameNodes;
};

// The facts of the serial nodes of deviceDir, the ones listPortNodes finds,
// described with the registry's facts when they are known (see
// describePorts). A node removed meanwhile is left out; a listing or status
// failure ends it, as a portListingFailure ("获取串口列表失败: stat
// /dev/cu.x: permission denied").
[[nodiscard]] Result<NodeFacts> collectNodeFacts(const std::string& deviceDir,
                                                 const platform::UsbRegistry* registry = nullptr);

// The same nodes, described the same, without their holders: no walk of
// every process's descriptors, for a caller that asks only what is plugged
// in. A node whose status cannot be had is there with its appearance
// unknown (0) rather than ending the listing.
[[nodiscard]] Result<NodeFacts> describeNodes(const std::string& deviceDir,
                                              const platform::UsbRegistry* registry);

}  // namespace varnel::usb
