#include "ctl/event_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl/service_json.hpp"

namespace varnel::ctl {
namespace {

TEST(EventStreamParser, EventsFromBytesSplitAnywhere) {
  const struct {
    std::string stream;
    std::vector<std::string> events;
  } cases[] = {
      {"retry: 2000\n\nid: 1\ndata: {\"a\":1}\n\n", {"{\"a\":1}"}},
      {": keep-alive\n\nid: 2\ndata:x\n\n", {"x"}},
      {"data: one\ndata: two\n\n", {"one\ntwo"}},
      {"data: crlf\r\n\r\ndata: cr\r\rdata: lf\n\n", {"crlf", "cr", "lf"}},
      {"data\n\n", {""}},                          // a field without a colon: empty data
      {"data:  two spaces\n\n", {" two spaces"}},  // only the first space goes
      {"id: 3\nevent: x\n\n", {}},                 // no data, no event
      // A typed event is not a state; the type ends with its event.
      {"event: heartbeat\ndata: {}\n\ndata: y\n\n", {"y"}},
      {"event: message\ndata: z\n\n", {"z"}},
      {"data: unfinished\n", {}},
  };
  for (const auto& c : cases) {
    // Whole, and a byte at a time: the same events.
    EventStreamParser whole;
    EXPECT_EQ(whole.feed(c.stream), c.events) << c.stream;
    EventStreamParser bytewise;
    std::vector<std::string> events;
    for (const char byte : c.stream) {
      for (std::string& event : bytewise.feed(std::string_view(&byte, 1))) events.push_back(event);
    }
    EXPECT_EQ(events, c.events) << c.stream;
  }
}

TEST(SnapshotFromEvent, TheFactsOrTheScansError) {
  const Result<Snapshot> state = snapshotFromEvent(
      R"({"scan":{"usb_devices":[],"serial_ports":[]},"facts":{"nodes":[{"path":"/dev/cu.a",)"
      R"("appeared_ms":5,"holders":[{"pid":9,"command":"tio"}]}],"holders_complete":true},)"
      R"("added":["/dev/cu.a"],"removed":[]})");
  ASSERT_TRUE(state.ok()) << state.error().message();
  ASSERT_EQ(state.value().nodes.size(), 1u);
  EXPECT_EQ(state.value().nodes[0].path, "/dev/cu.a");
  EXPECT_EQ(state.value().nodes[0].holders, (std::vector<Holder>{{9, "tio"}}));

  const std::pair<std::string, std::string> failures[] = {
      {R"({"scan":null,"scan_error":"扫描设备失败: open /dev: permission denied","facts":null})",
       "扫描设备失败: open /dev: permission denied"},
      {R"({"scan":{},"facts":null})", "the service's event carries no node facts"},
      {"nope", "the service's event is not JSON"},
  };
  for (const auto& [data, message] : failures) {
    const Result<Snapshot> failed = snapshotFromEvent(data);
    ASSERT_FALSE(failed.ok()) << data;
    EXPECT_EQ(failed.error().message(), message);
  }
}

}  // namespace
}  // namespace varnel::ctl
