#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/live/event_feed.hpp"
#include "pkg/api/live/live_state.hpp"
#include "pkg/usb/node_facts_service.hpp"
#include "pkg/usb/port_enumerator.hpp"
#include "tests/unit/support/fake_event_loop.hpp"
#include "tests/unit/support/fixture_dir.hpp"

namespace varnel::api::testing {

// The live wing on a fake loop over a fixture device directory: the real
// directory watch, whose readiness the test announces, and node facts that
// hold what the test says.
class LiveWing {
 public:
  explicit LiveWing(std::vector<std::string> nodes = {"cu.a", "tty.a"}, bool seesOpens = true) {
    dev.addAll(nodes);
    live = std::make_shared<LiveState>(loop, facts, dev.path(), seesOpens);
  }

  support::FixtureDir dev;
  support::FakeEventLoop loop;
  // A node's holder by name ("cu.a"), for the facts collected next.
  std::map<std::string, std::string> holders;
  // When set, the next collection fails with it.
  std::string failure;
  usb::NodeFactsService facts{loop, [this](const usb::CollectionNeeds&) { return collect(); }};
  std::shared_ptr<LiveState> live;

  [[nodiscard]] std::string path(std::string_view name) const {
    return dev.path() + "/" + std::string(name);
  }
  // The watch turned readable: the monitor drains it.
  bool announceNotes() { return loop.endWait(live->monitor().watchFd()); }
  // Ends every collection in flight, and those they start.
  void finishCollections() {
    while (!loop.jobs.empty()) loop.runJob();
  }

 private:
  Result<usb::NodeFacts> collect() {
    if (!failure.empty()) return Error(failure);
    usb::NodeFacts out;
    Result<std::vector<std::string>> listed = usb::listSerialNodes(dev.path());
    if (!listed.ok()) return listed.error();
    for (auto& path : listed.value()) {
      usb::NodeFact fact{path, 100, {}, {}};
      const auto held = holders.find(path.substr(dev.path().size() + 1));
      if (held != holders.end()) fact.holders.push_back({42, held->second});
      out.nodes.push_back(std::move(fact));
    }
    return out;
  }
};

// What a reader was sent since it was last asked: the data of each state
// event, and "heartbeat" for each heartbeat.
inline std::vector<std::string> sentTo(EventSubscription& reader) {
  std::vector<http::LiveChunk> chunks;
  static_cast<void>(reader.takeReady(chunks));
  std::string text;
  for (const auto& chunk : chunks) text += *chunk;
  std::vector<std::string> events;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\n\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string_view block(text.data() + at, end - at);
    if (block.find("event: heartbeat") != std::string_view::npos) {
      events.emplace_back("heartbeat");
    } else if (const auto data = block.find("data: "); data != std::string_view::npos) {
      events.emplace_back(block.substr(data + 6));
    }
    at = end + 2;
  }
  return events;
}

}  // namespace varnel::api::testing
