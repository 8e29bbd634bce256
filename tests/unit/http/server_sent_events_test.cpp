#include "pkg/http/server_sent_events.hpp"

#include <gtest/gtest.h>

namespace varnel::http {
namespace {

TEST(ServerSentEvents, EventsTypedEventsAndRetry) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {sseEvent(1, "{\"a\":1}"), "id: 1\ndata: {\"a\":1}\n\n"},
      {sseEvent(18446744073709551615u, ""), "id: 18446744073709551615\ndata: \n\n"},
      // Every kind of line break starts another data line, which the reader
      // joins back with LF.
      {sseEvent(7, "a\nb\r\nc\rd"), "id: 7\ndata: a\ndata: b\ndata: c\ndata: d\n\n"},
      {sseEvent(7, "end\n"), "id: 7\ndata: end\ndata: \n\n"},
      {sseTypedEvent("heartbeat", "{}"), "event: heartbeat\ndata: {}\n\n"},
      {sseTypedEvent("no\r\nbreak", "a\nb"), "event: no  break\ndata: a\ndata: b\n\n"},
      {sseRetry(2000), "retry: 2000\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.want);
}

}  // namespace
}  // namespace varnel::http
