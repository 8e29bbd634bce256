#pragma once

#include <string>
#include <string_view>

#include "ctl/device.hpp"
#include "pkg/base/result.hpp"

namespace varnel::ctl {

// The nodes of /api/nodes' reply: path, appearance, holders, and what the
// service decided about each (USB device, identity, board, built-in,
// Bluetooth, name stability), and its USB devices without a port; a field
// of the wrong type reads as absent. A reply with
// success false fails with the service's own error text; one that is not the
// envelope or lacks the fields fails with a description.
[[nodiscard]] Result<Snapshot> snapshotFromNodesReply(std::string_view body);

// The nodes of one event of /api/events: its "facts" as /api/nodes gives them.
// An event whose scan failed gives its "scan_error", the text /api/scan gives;
// one whose facts could not be collected its "facts_error".
[[nodiscard]] Result<Snapshot> snapshotFromEvent(std::string_view data);

// Fills in each node's description from /api/scan's serial ports. Nodes the
// scan did not list keep theirs; a failed scan gives its error text.
[[nodiscard]] Error addScanDescriptions(Snapshot& snapshot, std::string_view body);

}  // namespace varnel::ctl
