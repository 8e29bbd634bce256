#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pkg/base/error.hpp"
#include "pkg/base/result.hpp"
#include "pkg/platform/file_holders.hpp"
#include "pkg/platform/file_identity.hpp"

namespace varnel::usb {

struct NodeHolder {
  int pid = 0;
  std::string command;

  friend bool operator==(const NodeHolder&, const NodeHolder&) = default;
};

// What the service can tell about one serial node without opening it.
struct NodeFact {
  std::string path;
  std::int64_t appearedMillis = 0;
  std::vector<NodeHolder> holders;  // ascending pid, each process once
  platform::FileIdentity identity;  // which file the node is, not served
};

struct NodeFacts {
  std::vector<NodeFact> nodes;
  bool holdersComplete = true;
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

// The facts of the serial nodes of deviceDir, the ones the port listing
// finds. A node removed meanwhile is left out; a listing or status failure
// ends it, as a portListingFailure ("获取串口列表失败: stat /dev/cu.x:
// permission denied").
[[nodiscard]] Result<NodeFacts> collectNodeFacts(const std::string& deviceDir);

}  // namespace varnel::usb
