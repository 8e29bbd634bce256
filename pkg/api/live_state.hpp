#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pkg/api/event_feed.hpp"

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
// Lives on the event loop's thread.
class LiveState {
 public:
  explicit LiveState(const std::string& deviceDir);
  ~LiveState();
  LiveState(const LiveState&) = delete;
  LiveState& operator=(const LiveState&) = delete;

  // Scans again and sends an event when the state changed. eventMillis is the
  // wall-clock time of the directory note that asked for it (0 when nothing
  // did): a node that appeared since the last scan is dated by it, which is
  // closer to its birth than what the file system keeps.
  void refresh(std::int64_t eventMillis);

  // A new reader with the current state queued first; nullptr when the
  // readers are at their limit.
  [[nodiscard]] std::shared_ptr<EventSubscription> subscribe();

  // The serial node paths of the last scan.
  [[nodiscard]] const std::vector<std::string>& paths() const { return paths_; }
  [[nodiscard]] EventFeed& feed() { return feed_; }

 private:
  std::unique_ptr<const Handler> scans_;
  std::string deviceDir_;
  EventFeed feed_;
  std::string lastState_;           // scan and facts as last sent, to compare
  std::vector<std::string> paths_;  // sorted
  bool scanned_ = false;
  // Nodes that appeared while the service watched, with the time of the note.
  std::map<std::string, std::int64_t, std::less<>> watchedBirths_;
};

}  // namespace varnel::api
