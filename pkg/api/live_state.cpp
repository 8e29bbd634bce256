/*
 * Scans the devices, collects the node facts and renders both as one JSON text, which goes to the
 * feed when it differs from the text sent last. The paths of that last event are the base for the
 * next one's added and removed lists and for spotting newly appeared nodes. A first subscriber
 * triggers the first scan itself, so later calls have a state to compare with.
 */
#include "pkg/api/live_state.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "pkg/api/device_json.hpp"
#include "pkg/api/handler.hpp"
#include "pkg/api/json_writer.hpp"
#include "pkg/api/node_facts.hpp"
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

}  // namespace

LiveState::LiveState(const std::string& deviceDir)
    : scans_(std::make_unique<const Handler>(NewHandler(deviceDir))), deviceDir_(deviceDir) {}

// Defined here because the header only forward-declares Handler, and destroying the unique_ptr
// needs the complete type.
LiveState::~LiveState() = default;

void LiveState::refresh(std::int64_t eventMillis) {
  const Result<Handler::DeviceScan> scan = scans_->scanDevices();
  Result<NodeFacts> facts = collectNodeFacts(deviceDir_);

  std::vector<std::string> paths;
  if (facts.ok()) {
    for (const auto& node : facts.value().nodes) paths.push_back(node.path);
    std::sort(paths.begin(), paths.end());
    const std::vector<std::string> born = missingFrom(paths, paths_);
    // The first scan only learns what is there: those nodes were born before.
    if (scanned_ && eventMillis > 0) {
      for (const auto& path : born) watchedBirths_.insert_or_assign(path, eventMillis);
    }
    // A node that is gone loses its date, so one that returns under the same path is not shown
    // with the time of its earlier appearance.
    std::erase_if(watchedBirths_, [&](const auto& entry) {
      return !std::binary_search(paths.begin(), paths.end(), entry.first);
    });
    for (auto& node : facts.value().nodes) {
      const auto found = watchedBirths_.find(node.path);
      if (found != watchedBirths_.end()) node.appearedMillis = found->second;
    }
  } else {
    // With no listing, the old paths stand: the event reports nothing removed, and nodes still
    // there afterwards do not count as new.
    paths = paths_;
  }

  JsonRecord state;
  state.fields.reserve(6);
  if (scan.ok()) {
    // The same object as /api/scan's data.
    JsonObject data;
    data.emplace("usb_devices", deviceList(scan.value().devices));
    data.emplace("serial_ports", serialPortList(scan.value().ports));
    state.fields.emplace_back("scan", std::move(data));
  } else {
    state.fields.emplace_back("scan", nullptr);
    state.fields.emplace_back("scan_error", scan.error().message());
  }
  if (facts.ok()) {
    state.fields.emplace_back("facts", nodeFactsRecord(facts.value()));
  } else {
    state.fields.emplace_back("facts", nullptr);
    state.fields.emplace_back("facts_error",
                              Error::wrap("获取串口列表失败: ", facts.error()).message());
  }
  std::string text;
  appendJson(text, JsonValue(std::move(state)));
  // Leaving paths_ alone is fine here, since equal texts list the same node paths.
  if (scanned_ && text == lastState_) return;

  JsonRecord changes;
  changes.fields.emplace_back("added", pathList(missingFrom(paths, paths_)));
  changes.fields.emplace_back("removed", pathList(missingFrom(paths_, paths)));
  std::string tail;
  appendJson(tail, JsonValue(std::move(changes)));
  // One object: the state's fields, then the changes'.
  std::string data = text;
  // Joins two non-empty objects: {"scan":1} loses its closing brace and {"added":[]} has its
  // opening one turned into a comma, giving {"scan":1,"added":[]}.
  data.pop_back();
  tail.front() = ',';
  data.append(tail);

  scanned_ = true;
  lastState_ = std::move(text);
  paths_ = std::move(paths);
  feed_.send(data);
}

std::shared_ptr<EventSubscription> LiveState::subscribe() {
  if (!scanned_) refresh(0);
  return feed_.subscribe();
}

}  // namespace varnel::api
