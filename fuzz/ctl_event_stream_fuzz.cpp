// varnelctl's reading of /api/events from whatever answers on the service's
// port: the events of the WHATWG event stream format (HTML section 9.2.6),
// the same however the bytes are split, failing exactly when a line or an
// event passes the reader's limit, and nothing read from them reaching the
// terminal as a command, in watch's lines, its JSON or a message.

#include <fuzzer/FuzzedDataProvider.h>

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/change_tracker.hpp"
#include "ctl/device.hpp"
#include "ctl/event_stream.hpp"
#include "ctl/output.hpp"
#include "ctl/service_json.hpp"
#include "fuzz/terminal_safe.hpp"

namespace {

using namespace varnel::ctl;
using varnel::Result;
using varnel::fuzz::checkTerminalSafe;
using varnel::fuzz::failWith;

constexpr const char* kTarget = "ctl_event_stream_fuzz";

// The format read plainly, a whole stream at once: the events, or nullopt
// when a line or an event's data passes limit.
std::optional<std::vector<std::string>> reference(std::string_view stream, std::size_t limit) {
  std::vector<std::string> events;
  std::optional<std::string> data;
  std::string type;
  std::size_t start = 0;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] != '\r' && stream[i] != '\n') {
      if (i - start >= limit) return std::nullopt;
      continue;
    }
    const std::string_view line = stream.substr(start, i - start);
    if (stream[i] == '\r' && i + 1 < stream.size() && stream[i + 1] == '\n') ++i;
    start = i + 1;
    if (line.empty()) {
      if (data && (type.empty() || type == "message")) events.push_back(*data);
      data.reset();
      type.clear();
      continue;
    }
    if (line[0] == ':') continue;
    const auto colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
    if (field == "event") type = value;
    if (field != "data") continue;
    if (data && data->size() + 1 + value.size() > limit) return std::nullopt;
    data = data ? *data + "\n" + std::string(value) : std::string(value);
  }
  if (stream.size() - start > limit) return std::nullopt;
  return events;
}

void checkPrinted(const std::vector<std::string>& events) {
  std::optional<ChangeTracker> tracker;
  std::int64_t now = 0;
  for (const std::string& data : events) {
    const Result<Snapshot> snapshot = snapshotFromEvent(data);
    if (!snapshot.ok()) {
      checkTerminalSafe(kTarget, messageLine(snapshot.error().message()));
      continue;
    }
    const std::vector<Device> devices = groupTwins(snapshot.value().nodes);
    if (!tracker) {
      tracker.emplace(std::vector<Device>{});
    }
    for (const Change& change : tracker->update(devices, now += 1000)) {
      checkTerminalSafe(kTarget, changeLine(change, false));
      const std::string object = changeJson(change);
      checkTerminalSafe(kTarget, object);
      boost::system::error_code ec;
      static_cast<void>(boost::json::parse(object, ec));
      if (ec) failWith(kTarget, "watch --json wrote no valid object", object);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t limit = in.ConsumeBool() ? kEventLimit : in.ConsumeIntegralInRange(1, 64);
  const auto pieces = in.ConsumeIntegralInRange(1, 8);
  std::vector<std::size_t> cuts;
  for (int i = 1; i < pieces; ++i) cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(0, size));
  const std::string stream = in.ConsumeRemainingBytesAsString();

  const std::optional<std::vector<std::string>> expected = reference(stream, limit);
  EventStreamParser whole(limit);
  const Result<std::vector<std::string>> read = whole.feed(stream);
  if (read.ok() != expected.has_value()) {
    failWith(kTarget, read.ok() ? "read past the limit" : "refused within the limit", stream);
  }
  if (read.ok() && read.value() != *expected)
    failWith(kTarget, "other events than the format's", stream);
  if (!read.ok()) checkTerminalSafe(kTarget, messageLine(read.error().message()));

  // The same stream in pieces: the same events, up to where it fails.
  EventStreamParser split(limit);
  std::vector<std::string> events;
  bool failed = false;
  std::size_t at = 0;
  std::sort(cuts.begin(), cuts.end());
  cuts.push_back(stream.size());
  for (std::size_t cut : cuts) {
    cut = std::min(std::max(cut, at), stream.size());
    Result<std::vector<std::string>> some =
        split.feed(std::string_view(stream).substr(at, cut - at));
    at = cut;
    if (!some.ok()) {
      failed = true;
      break;
    }
    for (std::string& event : some.value()) events.push_back(std::move(event));
  }
  if (failed == read.ok()) failWith(kTarget, "split, it failed otherwise", stream);
  if (read.ok() && events != read.value()) failWith(kTarget, "split, other events", stream);
  if (read.ok()) checkPrinted(read.value());
  return 0;
}
