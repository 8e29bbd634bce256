/*
 * Checks how varnelctl reads the service's JSON replies into a Snapshot, and that the result
 * agrees with a scan made without the service. Some tests hand literal JSON to
 * snapshotFromNodesReply or addScanDescriptions to fix what is kept, dropped or reported. The
 * others make a round trip: readBack writes node facts with the service's own code, adds the HTTP
 * head, parses the reply and reads its body. What comes back is compared with the facts
 * themselves, with snapshotOfFacts or with scanLocally, so a change to the writer or the reader
 * alone shows up here.
 */
#include "ctl/service_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "ctl/http_reply.hpp"
#include "ctl/snapshot_source.hpp"
#include "ctl/visible_text.hpp"
#include "pkg/api/envelope.hpp"
#include "pkg/api/node_facts_json.hpp"
#include "pkg/http/reply_head.hpp"
#include "pkg/usb/node_facts.hpp"
#include "tests/unit/ctl/desk.hpp"
#include "tests/unit/support/fixture_dir.hpp"

namespace varnel::ctl {
namespace {

// One bad entry does not spoil the reply. Of five entries, the object without a path and the bare
// 7 are dropped, which leaves three nodes. Holders with pid 0 or a pid in quotes are dropped,
// while an empty command keeps its holder and reads as "?". Times of -5 and 1.5 become 0, and
// holders that are no list read as none.
TEST(SnapshotFromNodesReply, ReadsNodesAndKeepsOnlySaneHolders) {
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
  EXPECT_EQ(snapshot.nodes[0].holders, (std::vector<Holder>{{12, "screen"}, {14, "?"}}));
  EXPECT_EQ(snapshot.nodes[1].appearedMillis, 0);
  EXPECT_EQ(snapshot.nodes[2].appearedMillis, 0);
  EXPECT_TRUE(snapshot.nodes[2].holders.empty());
}

// An error the service gives is passed on word for word; the other messages are the reader's own.
// [1,2] is valid JSON but no object, so it gets the same message as the HTML page.
TEST(SnapshotFromNodesReply, GivesTheServicesErrorOrSaysWhatIsWrong) {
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
  // Both nodes start with a description, so the test can tell replacing from keeping: the scan's
  // "Arduino" replaces "old", while its empty description leaves "kept" alone.
  snapshot.nodes = {Node{"/dev/cu.a", "old", 0, {}}, Node{"/dev/cu.b", "kept", 0, {}}};
  const Error err =
      addScanDescriptions(snapshot, R"({"success":true,"data":{"usb_devices":[],"serial_ports":[)"
                                    R"({"port_name":"/dev/cu.a","description":"Arduino"},)"
                                    R"({"port_name":"/dev/cu.b","description":""}]}})");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(snapshot.nodes[0].description, "Arduino");
  EXPECT_EQ(snapshot.nodes[1].description, "kept");

  const Error failed = addScanDescriptions(
      snapshot, R"({"success":false,"error":"扫描设备失败: open /dev: permission denied"})");
  EXPECT_EQ(failed.message(), "扫描设备失败: open /dev: permission denied");
}

// /api/nodes as the service writes it (its facts' JSON form in the envelope,
// behind the head the server finishes), read back as varnelctl reads it.
std::string nodesReplyOnTheWire(api::APIResponse response) {
  http::Response w;
  api::writeJSON(w, std::move(response), api::ReaderOrigin::kSameOnly);
  http::ReplyContext context;
  context.lastRequest = true;
  // A fixed date keeps the reply the same on every run.
  const http::ReplyHead head = http::finalizeReply(context, w, "Thu, 01 Jan 2026 00:00:00 GMT");
  std::string raw = head.text;
  // std::get throws if a part of the body holds anything but a string, so this helper suits
  // replies written as text in memory.
  for (const http::BodyPart& part : w.body()) raw += std::get<std::string>(part);
  return raw;
}

// A reply that does not parse comes back as the error. A wrong status marks the test as failed,
// but the body is still read.
Result<Snapshot> readBack(const usb::NodeFacts& facts) {
  const Result<HttpReply> reply =
      parseHttpReply(nodesReplyOnTheWire(api::successResponse(api::nodeFactsRecord(facts))));
  if (!reply.ok()) return reply.error();
  EXPECT_EQ(reply.value().status, 200);
  return snapshotFromNodesReply(reply.value().body);
}

TEST(SnapshotFromNodesReply, ReadsWhatTheServiceWrites) {
  // A terminal title sequence, a byte that is not UTF-8, DEL, and the control character U+009B in
  // UTF-8. The control characters must survive JSON unchanged; the stray byte becomes U+FFFD.
  const std::string hostile = "/dev/cu.\x1b]0;title\x07\xff\x7f\xc2\x9b";
  // Both values of holdersComplete occur, so a reader that ignored the field would fail. The pid
  // 4000000 does not fit in 16 bits.
  const struct {
    const char* what;
    usb::NodeFacts facts;
  } cases[] = {
      {"none", {{}, true}},
      {"plain, one held twice over",
       {{{"/dev/cu.a", 1700000000123, {{12, "screen"}, {4000000, "tio"}}, {}},
         {"/dev/tty.a", 0, {}, {}}},
        false}},
      {"hostile names", {{{hostile, 5, {{7, "\x1b]52;c;cm0K\x07"}, {8, "\xff\xfe"}}, {}}}, true}},
      {"Chinese and long",
       {{{"/dev/cu." + std::string(250, 'x'), 1, {{1, "串口工具"}}, {}}}, true}},
  };
  for (const auto& c : cases) {
    const Result<Snapshot> read = readBack(c.facts);
    ASSERT_TRUE(read.ok()) << c.what << ": " << read.error().message();
    EXPECT_EQ(read.value().holdersComplete, c.facts.holdersComplete) << c.what;
    // The sizes must agree before the loop indexes both lists. Nodes are compared by position, so
    // the round trip has to keep their order.
    ASSERT_EQ(read.value().nodes.size(), c.facts.nodes.size()) << c.what;
    for (std::size_t i = 0; i < c.facts.nodes.size(); ++i) {
      const usb::NodeFact& written = c.facts.nodes[i];
      const Node& node = read.value().nodes[i];
      // The written path may hold bytes that JSON text cannot carry, so the expected path is its
      // well-formed form and not the raw bytes.
      EXPECT_EQ(node.path, wellFormedText(written.path)) << c.what;
      EXPECT_EQ(node.appearedMillis, written.appearedMillis) << c.what;
      std::vector<Holder> holders;
      for (const usb::NodeHolder& holder : written.holders) {
        holders.push_back({holder.pid, wellFormedText(holder.command)});
      }
      EXPECT_EQ(node.holders, holders) << c.what;
    }
  }

  // A failure as the service words it, once.
  const Result<HttpReply> reply = parseHttpReply(
      nodesReplyOnTheWire(api::failureResponse("获取串口列表失败: stat /dev/cu.x: \x1b[2J")));
  ASSERT_TRUE(reply.ok());
  const Result<Snapshot> failed = snapshotFromNodesReply(reply.value().body);
  ASSERT_FALSE(failed.ok());
  // The escape character is still raw here: reading a reply does not make its text fit for a
  // terminal.
  EXPECT_EQ(failed.error().message(), "获取串口列表失败: stat /dev/cu.x: \x1b[2J");
}

// Every fact of a node, one by one: UsbPort has no comparison of its own.
void expectSameNodes(const std::vector<Node>& got, const std::vector<Node>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(got[i].path, want[i].path);
    EXPECT_EQ(got[i].appearedMillis, want[i].appearedMillis);
    EXPECT_EQ(got[i].holders, want[i].holders);
    // Both sides must agree on having a USB port before either one is dereferenced below.
    ASSERT_EQ(got[i].usb.has_value(), want[i].usb.has_value());
    if (want[i].usb) {
      EXPECT_EQ(got[i].usb->device, want[i].usb->device);
      EXPECT_EQ(got[i].usb->interfaceNumber, want[i].usb->interfaceNumber);
      EXPECT_EQ(got[i].usb->driver, want[i].usb->driver);
    }
    EXPECT_EQ(got[i].stablePaths, want[i].stablePaths);
    EXPECT_EQ(got[i].identity, want[i].identity);
    EXPECT_EQ(got[i].board, want[i].board);
    EXPECT_EQ(got[i].builtin, want[i].builtin);
    EXPECT_EQ(got[i].bluetooth, want[i].bluetooth);
    EXPECT_EQ(got[i].stability, want[i].stability);
  }
}

// What the service writes of each node reads back as varnelctl's own scan
// gives it from the same facts: a board is one thing with the service or
// without.
TEST(SnapshotFromNodesReply, TheIdentityReadsAsTheLocalScanGivesIt) {
  const platform::UsbRegistry registry = desk::linuxDesk();
  std::vector<desk::Plug> plugs = desk::linuxPlugs();
  // Names the Linux desk lacks: a built-in macOS port, a cu. and tty. pair with a factory default
  // serial number, and a Bluetooth port. Each has a holder and a time, so those fields are
  // compared with real values too.
  for (const char* path : {"/dev/cu.Bluetooth-Incoming-Port", "/dev/cu.usbserial-0001",
                           "/dev/tty.usbserial-0001", "/dev/rfcomm0"}) {
    plugs.push_back({path, 7, {{5, "screen"}}});
  }
  usb::NodeFacts facts;
  for (const desk::Plug& plug : plugs)
    facts.nodes.push_back({plug.path, plug.appeared, plug.holders, {}});
  // The nodes so far hold just a path, a time and holders. This step has to come after the last
  // push and before both readings, because it adds the identity, board and USB facts that the test
  // compares.
  usb::describePorts(facts, &registry);
  const Result<Snapshot> read = readBack(facts);
  ASSERT_TRUE(read.ok()) << read.error().message();
  // The same facts without JSON in between: any difference from the reading above comes from
  // writing or parsing the reply.
  const Snapshot local = snapshotOfFacts(facts);
  expectSameNodes(read.value().nodes, local.nodes);
  ASSERT_EQ(read.value().usbWithoutPort.size(), 2u);
  ASSERT_EQ(local.usbWithoutPort.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read.value().usbWithoutPort[i].device, local.usbWithoutPort[i].device);
    EXPECT_EQ(read.value().usbWithoutPort[i].reason, local.usbWithoutPort[i].reason);
    EXPECT_EQ(read.value().usbWithoutPort[i].identity, local.usbWithoutPort[i].identity);
  }
  // Spot checks that the facts were there to compare.
  const std::vector<Node>& nodes = local.nodes;
  // Nodes keep the order of the plugs. The desk's own six take 0 to 5, so the four added above are
  // 6 to 9: the Bluetooth incoming port is 6, cu.usbserial-0001 is 7 and rfcomm0 is 9.
  EXPECT_EQ(nodes[0].board, "usb:1-6.2");
  EXPECT_EQ(nodes[6].builtin, "bluetooth_incoming");
  EXPECT_EQ(nodes[7].stability, NameStability::kDefault);
  EXPECT_TRUE(nodes[9].bluetooth);
  EXPECT_EQ(local.usbWithoutPort[1].reason, "no_driver");
}

// A wrong field costs as little as possible. In the first node, vid 70000 exceeds 16 bits, so the
// whole USB part is absent, while the list of stable paths loses just its number. In the second,
// the ids are sound, so the USB part stays, without the product given as a number and the
// interface given as a string. A portless device with vid -1 is dropped, and so is the bare "x".
TEST(SnapshotFromNodesReply, FieldsOfTheWrongTypeReadAsAbsent) {
  const Result<Snapshot> parsed = snapshotFromNodesReply(
      R"({"success":true,"data":{"nodes":[)"
      R"({"path":"/dev/ttyUSB0","usb":{"vid":70000,"pid":1},"identity":{"name":5},)"
      R"("stable_paths":["/dev/serial/by-id/x",3],"board":7,"builtin":true,"bluetooth":"yes",)"
      R"("name_stability":"forever"},)"
      R"({"path":"/dev/ttyUSB1","usb":{"vid":4292,"pid":60000,"serial":null,"product":2,)"
      R"("interface":"0","location":"1-3","driver":null}}],)"
      R"("usb_without_port":[{"vid":-1,"pid":3},{"vid":11914,"pid":3,"location":"1-8",)"
      R"("reason":"bootloader","identity":null},"x"]}})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  const Node& odd = parsed.value().nodes[0];
  EXPECT_FALSE(odd.usb);
  EXPECT_FALSE(odd.identity);
  EXPECT_EQ(odd.stablePaths, (std::vector<std::string>{"/dev/serial/by-id/x"}));
  EXPECT_EQ(odd.board, "");
  EXPECT_EQ(odd.builtin, "");
  EXPECT_FALSE(odd.bluetooth);
  EXPECT_EQ(odd.stability, NameStability::kUnknown);
  const Node& plain = parsed.value().nodes[1];
  ASSERT_TRUE(plain.usb);
  // 4292 and 60000 are 0x10c4 and 0xea60 in decimal, as JSON has no hex numbers.
  EXPECT_EQ(plain.usb->device,
            (platform::UsbDevice{0x10c4, 0xea60, std::nullopt, std::nullopt, std::nullopt, "1-3"}));
  EXPECT_FALSE(plain.usb->interfaceNumber);
  ASSERT_EQ(parsed.value().usbWithoutPort.size(), 1u);
  EXPECT_EQ(parsed.value().usbWithoutPort[0].reason, "bootloader");
}

// The same node, named by the service and by varnelctl's own scan: one
// string, so that --json, `who` and a watch that starts here and follows the
// stream agree whether or not the service runs.
TEST(ScanLocally, NamesNodesAsTheServiceDoes) {
  support::FixtureDir dev;
  // Plain names, bytes that are not UTF-8, a sequence cut short, control characters, and a name of
  // 255 bytes, the longest that common file systems take. The literal before "2J" is split because
  // a \x escape would take the 2 as one more hex digit.
  const std::vector<std::string> names = {"cu.usbserial-1420",
                                          "tty.usbserial-1420",
                                          "cu.\xff\xfe",
                                          "cu.a\xe2\x82",
                                          "cu.\x1b]0;x\x07",
                                          "cu.\xc2\x9b"
                                          "2J",
                                          "cu." + std::string(252, 'n')};
  dev.addAll(names);
  const Result<usb::NodeFacts> facts = usb::collectNodeFacts(dev.path());
  ASSERT_TRUE(facts.ok()) << facts.error().message();
  const Result<Snapshot> fromService = readBack(facts.value());
  ASSERT_TRUE(fromService.ok()) << fromService.error().message();
  // What else the scan is asked to gather must not change the names, so both extremes are tried.
  for (const SnapshotNeeds needs : {SnapshotNeeds{true, true}, SnapshotNeeds{false, false}}) {
    const Result<Snapshot> local = scanLocally(dev.path(), needs);
    ASSERT_TRUE(local.ok()) << local.error().message();
    std::vector<std::string> localPaths, servicePaths;
    for (const Node& node : local.value().nodes) localPaths.push_back(node.path);
    for (const Node& node : fromService.value().nodes) servicePaths.push_back(node.path);
    // The directory is listed separately for each side, so the order of entries is no part of the
    // comparison.
    std::sort(localPaths.begin(), localPaths.end());
    std::sort(servicePaths.begin(), servicePaths.end());
    // Two lists that had both lost the same name would still be equal; the count makes sure all
    // seven names are there.
    EXPECT_EQ(localPaths.size(), names.size());
    EXPECT_EQ(localPaths, servicePaths);
  }
}

}  // namespace
}  // namespace varnel::ctl
