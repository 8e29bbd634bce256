// The service's server-sent events, written then read back by varnelctl's
// reader of the format (WHATWG HTML section 9.2.6): every event the stream
// delivers, and only those, whatever the data holds. Line breaks in data
// (CR LF, LF, CR) read back as LF; a typed event reaches a reader of the
// default type only if its type, as written, is "message" or empty; the
// retry line and the ids deliver nothing.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/event_stream.hpp"
#include "fuzz/terminal_safe.hpp"
#include "pkg/http/server_sent_events.hpp"

namespace {

using varnel::fuzz::failWith;

constexpr const char* kTarget = "sse_writer_fuzz";

std::string withLineFeeds(std::string_view data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
    } else {
      out.push_back(data[i]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::string stream;
  std::vector<std::string> expected;
  std::vector<std::size_t> boundaries;  // where each event's text ends
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        stream += varnel::http::sseRetry(in.ConsumeIntegral<std::uint64_t>());
        break;
      case 1: {
        const std::string type = in.ConsumeRandomLengthString(12);
        const std::string text = in.ConsumeRandomLengthString(200);
        stream += varnel::http::sseTypedEvent(type, text);
        std::string written;
        for (const char c : type) written.push_back(c == '\r' || c == '\n' ? ' ' : c);
        if (written.empty() || written == "message") expected.push_back(withLineFeeds(text));
        break;
      }
      default: {
        const std::string text = in.ConsumeRandomLengthString(200);
        stream += varnel::http::sseEvent(in.ConsumeIntegral<std::uint64_t>(), text);
        expected.push_back(withLineFeeds(text));
        break;
      }
    }
    boundaries.push_back(stream.size());
  }

  // Whole, and cut at each boundary and in its middle: the same events, and
  // each complete at its own end, never waiting for the next.
  varnel::ctl::EventStreamParser whole;
  const varnel::Result<std::vector<std::string>> read = whole.feed(stream);
  if (!read.ok()) failWith(kTarget, read.error().message().c_str(), stream);
  if (read.value() != expected) failWith(kTarget, "the events did not read back", stream);

  varnel::ctl::EventStreamParser stepwise;
  std::vector<std::string> events;
  std::size_t at = 0;
  for (const std::size_t end : boundaries) {
    const std::size_t middle = at + (end - at) / 2;
    for (const std::size_t cut : {middle, end}) {
      varnel::Result<std::vector<std::string>> some =
          stepwise.feed(std::string_view(stream).substr(at, cut - at));
      if (!some.ok()) failWith(kTarget, some.error().message().c_str(), stream);
      for (std::string& event : some.value()) events.push_back(std::move(event));
      at = cut;
    }
  }
  if (events != expected) failWith(kTarget, "read a piece at a time, other events", stream);
  return 0;
}
