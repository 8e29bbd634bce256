#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pkg/api/live/event_feed.hpp"
#include "pkg/base/result.hpp"
#include "pkg/usb/node_facts.hpp"
#include "pkg/usb/node_facts_service.hpp"

namespace varnel::api {

class Handler;

// The error of a stream refused because EventFeed::kMaxReaders are open.
inline constexpr const char* kStreamsFullError = "实时连接已满，请稍后再试";

// The device state that /api/events streams: the /api/scan data and the node
// facts of /api/nodes, rescanned when the device directory changes and sent
// only when it differs from the last sent. Each event's data is
//   {"scan":<the data of /api/scan>,"facts":<the data of /api/nodes>,
//    "added":[paths],"removed":[paths]}
// with the paths that came and went since the event before; a failed scan
// gives null and its message under "scan_error" (or "facts_error").
// Lives on the event loop's thread; made with std::make_shared.
class LiveState : public std::enable_shared_from_this<LiveState> {
 public:
  // nodeFacts, when given, is the shared facts service (it must outlive every
  // refresh in flight); without it the facts are collected on the spot.
  explicit LiveState(const std::string& deviceDir, usb::NodeFactsService* nodeFacts = nullptr);
  ~LiveState();
  LiveState(const LiveState&) = delete;
  LiveState& operator=(const LiveState&) = delete;

  // Scans again and sends an event when the state changed, once the facts
  // are in. eventMillis is the wall-clock time of the directory note that
  // asked for it (0 when nothing did): a node that appeared since the last
  // scan is dated by it, which is closer to its birth than what the file
  // system keeps.
  void refresh(std::int64_t eventMillis);

  // A new reader: the current state comes first, or the first state as soon
  // as it is known; nullptr when the readers are at their limit.
  [[nodiscard]] std::shared_ptr<EventSubscription> subscribe();

  // The serial node paths of the last state sent.
  [[nodiscard]] const std::vector<std::string>& paths() const { return paths_; }
  [[nodiscard]] EventFeed& feed() { return feed_; }
  // Called when paths() changed.
  std::function<void()> onPathsChanged;

 private:
  // The state from one refresh: the scan's part as JSON text, then the facts.
  void publish(std::uint64_t refresh, std::int64_t eventMillis, const std::string& scanFields,
               Result<usb::NodeFacts> facts);

  std::unique_ptr<const Handler> scans_;
  std::string deviceDir_;
  usb::NodeFactsService* nodeFacts_;
  EventFeed feed_;
  std::string lastState_;           // scan and facts as last sent, to compare
  std::vector<std::string> paths_;  // sorted
  std::uint64_t refreshes_ = 0;     // started
  std::uint64_t published_ = 0;     // the refresh whose state was looked at last
  // Nodes that appeared while the service watched, with the time of the note.
  std::map<std::string, std::int64_t, std::less<>> watchedBirths_;
};

}  // namespace varnel::api
