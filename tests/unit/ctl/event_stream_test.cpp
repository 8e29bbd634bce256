/*
 * Feeds server-sent event text to EventStreamParser, checks which events come out, and turns event
 * data into snapshots with snapshotFromEvent. The parser carries unfinished input from one feed to
 * the next, so streams are tried whole and a byte at a time. Hand-written text covers the framing
 * and the size limit, and the http::sse functions supply what the service's writer makes. A
 * LiveWing then runs the whole path, from collected nodes through the live state's chunks to the
 * snapshot or the scan's error.
 */
#include "ctl/event_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl/service_json.hpp"
#include "ctl/visible_text.hpp"
#include "pkg/http/server_sent_events.hpp"
#include "tests/unit/api/live/live_wing.hpp"

namespace varnel::ctl {
namespace {

// The events of a stream fed whole, and fed a byte at a time: the same, or
// the test fails.
std::vector<std::string> eventsOf(const std::string& stream) {
  EventStreamParser whole;
  Result<std::vector<std::string>> events = whole.feed(stream);
  EXPECT_TRUE(events.ok()) << events.error().message();
  EventStreamParser bytewise;
  // Gathers events across all the one-byte feeds, since an event comes out of whichever feed
  // completes it.
  std::vector<std::string> bytewiseEvents;
  for (const char byte : stream) {
    Result<std::vector<std::string>> some = bytewise.feed(std::string_view(&byte, 1));
    // Stopping here leaves the list short, so the comparison below reports the failure if the
    // whole stream gave more events.
    if (!some.ok()) break;
    for (std::string& event : some.value()) bytewiseEvents.push_back(std::move(event));
  }
  EXPECT_EQ(bytewiseEvents, events.ok() ? events.value() : std::vector<std::string>{}) << stream;
  return events.ok() ? std::move(events).value() : std::vector<std::string>{};
}

// A blank line ends an event, and LF, CRLF and a lone CR each end a line. Fed by the byte, a CR
// arrives before the parser can know whether an LF follows. Data without a closing blank line
// stays pending and is not an event.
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
  for (const auto& c : cases) EXPECT_EQ(eventsOf(c.stream), c.events) << c.stream;
}

TEST(EventStreamParser, ALineOrAnEventPastTheLimitFailsForGood) {
  const std::string endless(kEventLimit + 1, 'x');
  // Each line made from this is well within the line limit, so only the size of the event can
  // fail: two halves hold 16 MiB of data, and the third line goes past it however line breaks are
  // counted.
  const std::string half(kEventLimit / 2, 'x');
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    std::string message;
  } cases[] = {
      {"a line without an end",
       {"data: ", endless},
       "a line of the event stream is longer than 16 MiB"},
      {"a comment without an end",
       {":", endless},
       "a line of the event stream is longer than 16 MiB"},
      {"data lines without a blank line",
       {"data:" + half + "\n", "data:" + half + "\n", "data:x\n"},
       "an event of the stream is larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    EventStreamParser parser;
    Result<std::vector<std::string>> events = parser.feed("data: before\n\n");
    ASSERT_TRUE(events.ok());
    // An event completed before the failure is still delivered.
    EXPECT_EQ(events.value(), std::vector<std::string>{"before"});
    // Only the result of the last piece is looked at, so the test leaves open which piece is the
    // first to fail.
    for (const std::string& piece : c.pieces) events = parser.feed(piece);
    ASSERT_FALSE(events.ok()) << c.what;
    EXPECT_EQ(events.error().message(), c.message) << c.what;
    // The blank line and the complete event after it would be enough for a new parser to give
    // "after".
    events = parser.feed("\n\ndata: after\n\n");
    EXPECT_FALSE(events.ok()) << c.what << ": a stream that failed stays failed";
  }
  // At the limit, not past it: read.
  EventStreamParser parser;
  // "data:" is 5 bytes, so the line is exactly kEventLimit long: the limit counts the field name
  // too, and reaching it is allowed.
  const std::string line = "data:" + std::string(kEventLimit - 5, 'y');
  Result<std::vector<std::string>> events = parser.feed(line + "\n\n");
  ASSERT_TRUE(events.ok()) << events.error().message();
  ASSERT_EQ(events.value().size(), 1u);
  EXPECT_EQ(events.value()[0].size(), kEventLimit - 5);
}

TEST(EventStreamParser, ReadsWhatTheServiceWrites) {
  // Data as the service's writer frames it: any line break starts another
  // "data:" line, which reads back as LF.
  const struct {
    std::string data;
    // "cr\rcrlf\r\nlf\nend" is written as four data lines and read back joined with LF, so the
    // kind of break is lost. "\n\n" is three empty data lines, which join to two LFs.
    std::string read;
  } cases[] = {
      {R"({"facts":{"nodes":[]}})", R"({"facts":{"nodes":[]}})"},
      {"", ""},
      {"one\ntwo", "one\ntwo"},
      {"cr\rcrlf\r\nlf\nend", "cr\ncrlf\nlf\nend"},
      {"\n\n", "\n\n"},
      {": not a comment", ": not a comment"},
      {" leading space", " leading space"},
      {"data: nested", "data: nested"},
      {"\x1b]0;title\x07\xff", "\x1b]0;title\x07\xff"},
  };
  std::string stream = http::sseRetry(2000);
  std::vector<std::string> expected;
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    stream += http::sseEvent(id++, c.data);
    // A heartbeat follows each state, so the next state also shows that the event type does not
    // carry over.
    stream += http::sseTypedEvent("heartbeat", R"({"period_ms":15000})");
    expected.push_back(c.read);
    // Each event is also read alone, which tells which data broke; the id is already the next one,
    // and ids do not show in the result.
    EXPECT_EQ(eventsOf(http::sseEvent(id, c.data)), std::vector<std::string>{c.read}) << c.data;
  }
  EXPECT_EQ(eventsOf(stream), expected) << "heartbeats are no states";
}

// The stream as the service's live state writes it, read back as varnelctl
// reads it: the same nodes, holders and errors.
TEST(ServiceEventStream, ReadsTheLiveStatesEvents) {
  // Holds control bytes, and 0xff, which is not valid anywhere in UTF-8.
  const std::string hostile = "cu.\x1b]52;c;cm0K\x07\xff";
  api::testing::LiveWing wing({"cu.a", "tty.a", hostile});
  wing.holders["cu.a"] = "tio";
  wing.holders[hostile] = "\x1b[2J\xfe";
  wing.live->start();
  auto reader = wing.live->subscribe();
  ASSERT_NE(reader, nullptr);
  wing.finishCollections();

  EventStreamParser parser;
  // All calls share one parser, as one connection would, so what an earlier call left unfinished
  // is still there for the next.
  auto sent = [&] {
    std::vector<http::LiveChunk> chunks;
    static_cast<void>(reader->takeReady(chunks));
    std::string text;
    for (const auto& chunk : chunks) text += *chunk;
    Result<std::vector<std::string>> events = parser.feed(text);
    EXPECT_TRUE(events.ok()) << events.error().message();
    return events.ok() ? std::move(events).value() : std::vector<std::string>{};
  };
  const std::vector<std::string> first = sent();
  ASSERT_EQ(first.size(), 1u);
  const Result<Snapshot> state = snapshotFromEvent(first[0]);
  ASSERT_TRUE(state.ok()) << state.error().message();
  std::vector<std::string> paths;
  std::vector<Holder> holders;
  for (const Node& node : state.value().nodes) {
    paths.push_back(node.path);
    for (const Holder& holder : node.holders) holders.push_back(holder);
  }
  // The test does not rely on the order of nodes. Once sorted, the hostile name comes first, as
  // its escape byte is below 'a'. JSON is UTF-8 and cannot carry the 0xff, hence wellFormedText on
  // the expected side.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{wellFormedText(wing.path(hostile)), wing.path("cu.a"),
                                             wing.path("tty.a")}));
  // Both holders have pid 42, so only the command can put them in a fixed order.
  std::sort(holders.begin(), holders.end(),
            [](const Holder& a, const Holder& b) { return a.command < b.command; });
  EXPECT_EQ(holders, (std::vector<Holder>{{42, wellFormedText("\x1b[2J\xfe")}, {42, "tio"}}));
  EXPECT_TRUE(state.value().holdersComplete);

  wing.live->heartbeat();
  EXPECT_TRUE(sent().empty()) << "a heartbeat is no state";

  // Set before the rescan, so that the next collection meets it; the client must then get this
  // text unchanged in place of a snapshot.
  wing.failure = "获取串口列表失败: open /dev: permission denied";
  wing.facts.changed();
  wing.live->rescan();
  wing.finishCollections();
  const std::vector<std::string> failed = sent();
  ASSERT_EQ(failed.size(), 1u);
  const Result<Snapshot> failure = snapshotFromEvent(failed[0]);
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error().message(), wing.failure);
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

  // An error text comes back word for word, from scan_error or from facts_error; with null facts
  // and no error text a fixed message stands in. The last input is well formed but for the byte
  // 0xff in a path, and that one byte rejects the whole event, not just its node.
  const std::pair<std::string, std::string> failures[] = {
      {R"({"scan":null,"scan_error":"扫描设备失败: open /dev: permission denied","facts":null})",
       "扫描设备失败: open /dev: permission denied"},
      {R"({"scan":{},"facts":null,"facts_error":"获取串口列表失败: open /dev: x"})",
       "获取串口列表失败: open /dev: x"},
      {R"({"scan":{},"facts":null})", "the service's event carries no node facts"},
      {"nope", "the service's event is not JSON"},
      {"{\"facts\":{\"nodes\":[{\"path\":\"/dev/cu.\xff\"}]}}", "the service's event is not JSON"},
  };
  for (const auto& [data, message] : failures) {
    const Result<Snapshot> failed = snapshotFromEvent(data);
    ASSERT_FALSE(failed.ok()) << data;
    EXPECT_EQ(failed.error().message(), message);
  }
}

}  // namespace
}  // namespace varnel::ctl
