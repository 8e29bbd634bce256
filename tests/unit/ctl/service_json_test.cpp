/*
 * Checks how JSON replies become a Snapshot. snapshotFromNodesReply builds one from a reply body,
 * and addScanDescriptions then writes descriptions from a second reply into the nodes already
 * there. Bad single entries are dropped or given a default, while a bad envelope fails the whole
 * reply with a message.
 */
#include "ctl/service_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnel::ctl {
namespace {

TEST(SnapshotFromNodesReply, ReadsNodesAndKeepsOnlySaneHolders) {
  // Two of the five entries, {"nope":1} and 7, have no path and are dropped, so three nodes come
  // out.
  const Result<Snapshot> parsed = snapshotFromNodesReply(
      R"({"success":true,"data":{"nodes":[)"
      R"({"path":"/dev/cu.a","appeared_ms":1700000000000,"holders":[{"pid":12,"command":"screen"},)"
      R"({"pid":0,"command":"bad"},{"pid":"13"},{"pid":14,"command":""}]},)"
      R"({"path":"/dev/tty.a","appeared_ms":-5},{"nope":1},7,)"
      R"({"path":"/dev/cu.b","appeared_ms":1.5,"holders":"none"}],)"
      R"("holders_complete":false},"time_ms":1})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  const Snapshot& snapshot = parsed.value();
  EXPECT_FALSE(snapshot.holdersComplete);
  ASSERT_EQ(snapshot.nodes.size(), 3u);
  EXPECT_EQ(snapshot.nodes[0].path, "/dev/cu.a");
  EXPECT_EQ(snapshot.nodes[0].appearedMillis, 1700000000000);
  // Pid 0 and the string pid "13" are dropped; pid 14 stays, with "?" in place of its empty
  // command.
  EXPECT_EQ(snapshot.nodes[0].holders, (std::vector<Holder>{{12, "screen"}, {14, "?"}}));
  // Neither -5 nor 1.5 is taken as a time: both read as 0 and their nodes stay.
  EXPECT_EQ(snapshot.nodes[1].appearedMillis, 0);
  EXPECT_EQ(snapshot.nodes[2].appearedMillis, 0);
  EXPECT_TRUE(snapshot.nodes[2].holders.empty());
}

TEST(SnapshotFromNodesReply, GivesTheServicesErrorOrSaysWhatIsWrong) {
  // The service's own error text passes through unchanged. [1,2] is valid JSON yet gets the same
  // message as "<html>", since the reply must be an object.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"success":false,"error":"获取串口列表失败: open /dev: no such file or directory","time_ms":0})",
       "获取串口列表失败: open /dev: no such file or directory"},
      {R"({"success":false})", "the service failed without saying why"},
      {"<html>", "the service's reply is not JSON"},
      {R"([1,2])", "the service's reply is not JSON"},
      {R"({"ok":true})", "the service's reply is no envelope"},
      {R"({"success":true,"data":[]})", "the service's reply has no data"},
      {R"({"success":true,"data":{"status":"ok"}})", "the service's reply lists no nodes"},
  };
  for (const auto& [body, message] : cases) {
    const Result<Snapshot> parsed = snapshotFromNodesReply(body);
    ASSERT_FALSE(parsed.ok()) << body;
    EXPECT_EQ(parsed.error().message(), message) << body;
  }
}

TEST(AddScanDescriptions, ByPortNameAndTheScansErrorAsItIs) {
  Snapshot snapshot;
  snapshot.nodes = {Node{"/dev/cu.a", "old", 0, {}}, Node{"/dev/cu.b", "kept", 0, {}}};
  const Error err =
      addScanDescriptions(snapshot, R"({"success":true,"data":{"usb_devices":[],"serial_ports":[)"
                                    R"({"port_name":"/dev/cu.a","description":"Arduino"},)"
                                    R"({"port_name":"/dev/cu.b","description":""}]}})");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(snapshot.nodes[0].description, "Arduino");
  // An empty description from the scan does not erase the one the node already had.
  EXPECT_EQ(snapshot.nodes[1].description, "kept");

  const Error failed = addScanDescriptions(
      snapshot, R"({"success":false,"error":"扫描设备失败: open /dev: permission denied"})");
  EXPECT_EQ(failed.message(), "扫描设备失败: open /dev: permission denied");
}

}  // namespace
}  // namespace varnel::ctl
