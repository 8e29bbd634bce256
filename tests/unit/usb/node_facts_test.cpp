/*
 * Checks how attachHolders joins two inputs: device nodes already seen, each with a file identity,
 * and a scan of which processes hold which files. The join goes by identity, not by path, and the
 * result keeps the nodes in the order given. The table runs it on the same two nodes with varying
 * scans; the later tests change the nodes instead.
 */
#include "pkg/usb/node_facts.hpp"

#include <gtest/gtest.h>

namespace varnel::usb {
namespace {

using platform::FileHolder;
using platform::FileHolderScan;
using platform::FileIdentity;

// Both nodes are on device 5 and differ only in inode, so a match that ignored the inode would mix
// their holders.
constexpr FileIdentity kCu{5, 101};
constexpr FileIdentity kTty{5, 102};
// Another file system's inode 101: the same number, another file.
constexpr FileIdentity kElsewhere{6, 101};

// Builds a fresh list for each case, so no row sees holders attached by an earlier one.
std::vector<SeenNode> twoNodes() {
  return {{"/dev/cu.usbserial-1420", kCu, 1000}, {"/dev/tty.usbserial-1420", kTty, 2000}};
}

TEST(AttachHolders, GivesEachNodeTheHoldersOfItsFileByIdentity) {
  struct Case {
    const char* name;
    std::vector<FileHolder> holders;
    std::vector<NodeHolder> cu;
    std::vector<NodeHolder> tty;
  };
  const Case cases[] = {
      {"nobody", {}, {}, {}},
      {"one holder", {{kCu, 4312, "screen"}}, {{4312, "screen"}}, {}},
      {"same inode on another device holds nothing", {{kElsewhere, 4312, "screen"}}, {}, {}},
      {"two holders in pid order",
       {{kCu, 900, "minicom"}, {kCu, 77, "screen"}},
       {{77, "screen"}, {900, "minicom"}},
       {}},
      {"a process listed twice for one node counts once",
       {{kCu, 77, "screen"}, {kCu, 77, "screen"}},
       {{77, "screen"}},
       {}},
      {"one process on both nodes",
       {{kTty, 77, "screen"}, {kCu, 77, "screen"}},
       {{77, "screen"}},
       {{77, "screen"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeFacts facts = attachHolders(twoNodes(), FileHolderScan{c.holders, true});
    // Stops the test here on a wrong count, since the lines below index both nodes.
    ASSERT_EQ(facts.nodes.size(), 2u);
    EXPECT_EQ(facts.nodes[0].path, "/dev/cu.usbserial-1420");
    EXPECT_EQ(facts.nodes[0].holders, c.cu);
    EXPECT_EQ(facts.nodes[1].holders, c.tty);
  }
}

TEST(AttachHolders, NamesOfOneFileShareItsHolders) {
  // Two paths carry one identity, so the single scan entry for pid 3 must appear under both.
  std::vector<SeenNode> nodes{{"/dev/cu.a", kCu, 1}, {"/dev/tty.a", kCu, 1}};
  const NodeFacts facts = attachHolders(std::move(nodes), FileHolderScan{{{kCu, 3, "cat"}}, true});
  EXPECT_EQ(facts.nodes[0].holders, (std::vector<NodeHolder>{{3, "cat"}}));
  EXPECT_EQ(facts.nodes[1].holders, (std::vector<NodeHolder>{{3, "cat"}}));
}

// A link out of the device directory: which file it reaches is not known, so
// its holders are not either, whatever the scan found for the link itself.
TEST(AttachHolders, ANodeOfNoKnownFileHasNoHoldersAndTheFactsMayMissSome) {
  // The trailing false marks the node whose file is not known. Its identity still equals the one
  // pid 4 holds in the scan, so a plain identity match would wrongly attach it.
  std::vector<SeenNode> nodes{{"/dev/cu.a", kCu, 1}, {"/dev/cu.link-out", kTty, 2, false}};
  const NodeFacts facts =
      attachHolders(std::move(nodes), FileHolderScan{{{kCu, 3, "cat"}, {kTty, 4, "screen"}}, true});
  ASSERT_EQ(facts.nodes.size(), 2u);
  EXPECT_EQ(facts.nodes[0].holders, (std::vector<NodeHolder>{{3, "cat"}}));
  EXPECT_EQ(facts.nodes[1].path, "/dev/cu.link-out");
  EXPECT_EQ(facts.nodes[1].appearedMillis, 2);
  EXPECT_TRUE(facts.nodes[1].holders.empty());
  // The scan was passed in with true, so the false comes from the unknown node alone.
  EXPECT_FALSE(facts.holdersComplete);
}

}  // namespace
}  // namespace varnel::usb
