#include "pkg/api/live/live_state.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "pkg/api/device_json.hpp"
#include "pkg/api/handler.hpp"
#include "pkg/api/json_writer.hpp"
#include "pkg/api/node_facts_json.hpp"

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

LiveState::LiveState(const std::string& deviceDir, usb::NodeFactsService* nodeFacts)
    : scans_(std::make_unique<const Handler>(NewHandler(deviceDir))),
      deviceDir_(deviceDir),
      nodeFacts_(nodeFacts) {}

LiveState::~LiveState() = default;

void LiveState::refresh(std::int64_t eventMillis) {
  const std::uint64_t refresh = ++refreshes_;
  // The listing is quick, so it is made now; the facts may take long.
  JsonRecord scanPart;
  const Result<Handler::DeviceScan> scan = scans_->scanDevices();
  if (scan.ok()) {
    // The same object as /api/scan's data.
    JsonObject data;
    data.emplace("usb_devices", deviceList(scan.value().devices));
    data.emplace("serial_ports", serialPortList(scan.value().ports));
    scanPart.fields.emplace_back("scan", std::move(data));
  } else {
    scanPart.fields.emplace_back("scan", nullptr);
    scanPart.fields.emplace_back("scan_error", scan.error().message());
  }
  std::string scanFields = fieldsOf(std::move(scanPart));
  if (nodeFacts_ == nullptr) {
    publish(refresh, eventMillis, scanFields, usb::collectNodeFacts(deviceDir_));
    return;
  }
  // What the directory note announced has made the facts collected so far old.
  nodeFacts_->changed();
  nodeFacts_->request(kNodeFactsMaxAgeMillis,
                      [weak = weak_from_this(), refresh, eventMillis,
                       scanFields = std::move(scanFields)](const Result<usb::NodeFacts>& facts) {
                        if (const auto self = weak.lock()) {
                          self->publish(refresh, eventMillis, scanFields, facts);
                        }
                      });
}

void LiveState::publish(std::uint64_t refresh, std::int64_t eventMillis,
                        const std::string& scanFields, Result<usb::NodeFacts> facts) {
  // A later refresh was looked at already.
  if (refresh < published_) return;
  const bool first = published_ == 0;
  published_ = refresh;

  std::vector<std::string> paths;
  if (facts.ok()) {
    for (const auto& node : facts.value().nodes) paths.push_back(node.path);
    std::sort(paths.begin(), paths.end());
    // The first state only learns what is there: those nodes were born before.
    if (!first && eventMillis > 0) {
      for (const auto& path : missingFrom(paths, paths_)) {
        watchedBirths_.insert_or_assign(path, eventMillis);
      }
    }
    std::erase_if(watchedBirths_, [&](const auto& entry) {
      return !std::binary_search(paths.begin(), paths.end(), entry.first);
    });
    for (auto& node : facts.value().nodes) {
      const auto found = watchedBirths_.find(node.path);
      if (found != watchedBirths_.end()) node.appearedMillis = found->second;
    }
  } else {
    paths = paths_;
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
  const bool pathsChanged = paths != paths_;
  paths_ = std::move(paths);
  feed_.send(data);
  if (pathsChanged && onPathsChanged) onPathsChanged();
}

std::shared_ptr<EventSubscription> LiveState::subscribe() {
  auto reader = feed_.subscribe();
  // Nobody listened, so nothing was looked at yet.
  if (reader && refreshes_ == 0) refresh(0);
  return reader;
}

}  // namespace varnel::api
