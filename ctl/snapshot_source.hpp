#pragma once

#include <string>

#include "ctl/device.hpp"
#include "pkg/base/result.hpp"

namespace varnel::ctl {

enum class Source { kService, kLocal };

struct SnapshotNeeds {
  bool holders = false;  // the processes holding each node; costs a walk of every process
};

struct SourcedSnapshot {
  Snapshot snapshot;
  Source source = Source::kLocal;
};

// The serial nodes of deviceDir scanned here with the service's own library
// code, never opening one. A directory that cannot be read fails with the
// text the service's /api/scan gives ("扫描设备失败: open /dev: ...").
[[nodiscard]] Result<Snapshot> scanLocally(const std::string& deviceDir, SnapshotNeeds needs);

// From the service when it runs (/api/scan, then /api/nodes), else scanned
// here. A service that fails to scan gives its error; one that answers
// something else (an older service, another program on the port) is passed
// over for the local scan.
[[nodiscard]] Result<SourcedSnapshot> takeSnapshot(SnapshotNeeds needs);

}  // namespace varnel::ctl
