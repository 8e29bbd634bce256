#include "pkg/api/live/live_state.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "pkg/api/device_json.hpp"
#include "pkg/api/json_writer.hpp"
#include "pkg/api/node_facts_json.hpp"
#include "pkg/base/clock.hpp"
#include "pkg/usb/device_scan.hpp"
#include "pkg/usb/port_names.hpp"

namespace varnel::api {

namespace {

JsonList pathList(const std::vector<std::string>& paths) {
  JsonList list;
  list.reserve(paths.size());
  for (const auto& path : paths) list.emplace_back(path);
  return list;
}

// What is in a and not in b; both sorted.
std::vector<std::string> missingFrom(const std::vector<std::string>& a,
                                     const std::vector<std::string>& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// The fields of a JSON object without its braces, to be joined with others.
std::string fieldsOf(JsonRecord record) {
  std::string text;
  appendJson(text, JsonValue(std::move(record)));
  return text.substr(1, text.size() - 2);
}

}  // namespace

LiveState::LiveState(EventLoop& loop, usb::NodeFactsService& facts, std::string deviceDir,
                     bool seesOpens)
    : deviceDir_(std::move(deviceDir)),
      scanner_(usb::NewScanner(deviceDir_)),
      serialScanner_(deviceDir_),
      facts_(facts),
      monitor_(loop, deviceDir_, *this, facts, seesOpens) {
  feed_.onReadersChanged = [this] { monitor_.listenersChanged(); };
}

LiveState::~LiveState() = default;

void LiveState::start() { monitor_.start(); }

void LiveState::devicesChanged(std::int64_t eventMillis, const std::vector<std::string>& previous,
                               const std::vector<std::string>& current) {
  if (eventMillis > 0) {
    for (const auto& path : missingFrom(current, previous)) {
      watchedBirths_.insert_or_assign(path, eventMillis);
    }
  }
  std::erase_if(watchedBirths_, [&](const auto& entry) {
    return !std::binary_search(current.begin(), current.end(), entry.first);
  });
  if (readerCount() == 0) {
    stale_ = true;
    return;
  }
  refresh();
}

void LiveState::rescan() {
  if (readerCount() > 0) refresh();
}

void LiveState::refresh() {
  const std::uint64_t refresh = ++refreshes_;
  stale_ = false;
  // The listing is quick, so it is made now; the facts may take long.
  JsonRecord scanPart;
  std::optional<std::vector<std::string>> listing;
  const Result<usb::DeviceScan> scan = usb::scanDevices(scanner_, serialScanner_);
  if (scan.ok()) {
    // The same object as /api/scan's data.
    JsonObject data;
    data.emplace("usb_devices", deviceList(scan.value().devices));
    data.emplace("serial_ports", serialPortList(scan.value().ports));
    scanPart.fields.emplace_back("scan", std::move(data));
    // The scan's ports and the kernel's own serial ports beside them.
    if (Result<std::vector<std::string>> ports = usb::listPortNodes(deviceDir_); ports.ok()) {
      listing = std::move(ports).value();
    }
  } else {
    scanPart.fields.emplace_back("scan", nullptr);
    scanPart.fields.emplace_back("scan_error", scan.error().message());
  }
  // Facts of any age serve, unless marked old: every change the monitor
  // sees marks them, and where changes go unseen it marks them on a timer.
  facts_.request(usb::NodeFactsService::kAnyAge,
                 [weak = weak_from_this(), refresh, scanFields = fieldsOf(std::move(scanPart)),
                  listing = std::move(listing)](const Result<usb::NodeFacts>& facts) {
                   if (const auto self = weak.lock()) {
                     self->publish(refresh, scanFields, listing, facts);
                   }
                 });
}

void LiveState::alignToListing(usb::NodeFacts& facts,
                               const std::vector<std::string>& listing) const {
  std::unordered_map<std::string_view, usb::NodeFact*> byPath;
  byPath.reserve(facts.nodes.size());
  for (auto& node : facts.nodes) byPath.emplace(node.path, &node);
  std::vector<usb::NodeFact> aligned;
  aligned.reserve(listing.size());
  for (const auto& path : listing) {
    if (const auto found = byPath.find(path); found != byPath.end()) {
      aligned.push_back(std::move(*found->second));
      continue;
    }
    // Listed since the facts were collected (a walk stuck in a dead mount
    // holds them back): there, with its holders unknown.
    const auto birth = watchedBirths_.find(path);
    usb::NodeFact fact{
        path, birth != watchedBirths_.end() ? birth->second : unixMillisNow(), {}, {}};
    fact.board = "name:" + usb::deviceKey(path);
    aligned.push_back(std::move(fact));
    facts.holdersComplete = false;
  }
  facts.nodes = std::move(aligned);
}

void LiveState::publish(std::uint64_t refresh, const std::string& scanFields,
                        const std::optional<std::vector<std::string>>& listing,
                        Result<usb::NodeFacts> facts) {
  // A later refresh was looked at already.
  if (refresh < published_) return;
  const bool first = published_ == 0;
  published_ = refresh;
  if (const auto due = facts_.portlessDueMillis()) monitor_.portlessDue(*due);

  std::vector<std::string> paths;
  if (facts.ok()) {
    usb::NodeFacts& known = facts.value();
    if (listing) alignToListing(known, *listing);
    if (holdersMayLag()) known.holdersComplete = false;
    for (auto& node : known.nodes) {
      paths.push_back(node.path);
      const auto found = watchedBirths_.find(node.path);
      if (found != watchedBirths_.end()) node.appearedMillis = found->second;
    }
    std::sort(paths.begin(), paths.end());
  } else {
    paths = listing.value_or(paths_);
  }

  JsonRecord factsPart;
  if (facts.ok()) {
    factsPart.fields.emplace_back("facts", nodeFactsRecord(facts.value()));
  } else {
    factsPart.fields.emplace_back("facts", nullptr);
    factsPart.fields.emplace_back("facts_error", facts.error().message());
  }
  std::string state = "{" + scanFields + "," + fieldsOf(std::move(factsPart));
  if (!first && state == lastState_) return;

  JsonRecord changes;
  changes.fields.emplace_back("added", pathList(missingFrom(paths, paths_)));
  changes.fields.emplace_back("removed", pathList(missingFrom(paths_, paths)));
  std::string data = state + "," + fieldsOf(std::move(changes)) + "}";
  lastState_ = std::move(state);
  paths_ = std::move(paths);
  feed_.send(data);
}

std::shared_ptr<EventSubscription> LiveState::subscribe() {
  auto reader = feed_.subscribe();
  // Nobody listened, so what is there now was not looked at.
  if (reader && (refreshes_ == 0 || stale_ || !facts_.current())) refresh();
  return reader;
}

}  // namespace varnel::api
