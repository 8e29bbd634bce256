#pragma once

#include <string>

#include "ctl/device.hpp"
#include "pkg/base/result.hpp"
#include "pkg/usb/node_facts.hpp"

namespace varnel::ctl {

enum class Source { kService, kLocal };

struct SnapshotNeeds {
  bool holders = false;       // the processes holding each node; costs a walk of every process
  bool descriptions = false;  // each node's description, from the serial port scan
};

struct SourcedSnapshot {
  Snapshot snapshot;
  Source source = Source::kLocal;
};

// The node facts as the service's /api/nodes gives them (its builtin,
// bluetooth and name stability from the names where no USB device is known).
[[nodiscard]] Snapshot snapshotOfFacts(usb::NodeFacts facts);

// The serial nodes of deviceDir scanned here with the service's own library
// code (usb::collectNodeFacts, or the same without the holders' walk, with
// the registry read afresh), never opening one, their names well-formed UTF-8 as the service
// writes them (wellFormedText). A directory that cannot be read fails with
// the text the service's /api/scan gives ("扫描设备失败: open /dev: ...").
[[nodiscard]] Result<Snapshot> scanLocally(const std::string& deviceDir, SnapshotNeeds needs);

// From the service when it runs (/api/nodes, after /api/scan when the
// descriptions are needed), else scanned here. A service that fails to scan
// gives the error its /api/scan gives; an older service, without
// /api/nodes, is passed over for the local scan. Whatever else answers on
// the port and gives no usable reply (not HTTP, cut short, too large, too
// slow) is an error that says so: the service cannot be running beside it.
[[nodiscard]] Result<SourcedSnapshot> takeSnapshot(SnapshotNeeds needs);

}  // namespace varnel::ctl
