#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/api/live/device_monitor.hpp"
#include "pkg/api/live/event_feed.hpp"
#include "pkg/base/event_loop.hpp"
#include "pkg/base/result.hpp"
#include "pkg/usb/node_facts.hpp"
#include "pkg/usb/node_facts_service.hpp"
#include "pkg/usb/port_enumerator.hpp"
#include "pkg/usb/scanner.hpp"
#include "pkg/usb/serial_scanner.hpp"

namespace varnel::api {

// The error of a stream refused because EventFeed::kMaxReaders are open.
inline constexpr const char* kStreamsFullError = "实时连接已满，请稍后再试";

// The device state that /api/events streams: the /api/scan data and the node
// facts of /api/nodes, kept current by its DeviceMonitor and sent only when
// it differs from the last sent. Each event's data is
//   {"scan":<the data of /api/scan>,"facts":<the data of /api/nodes>,
//    "added":[paths],"removed":[paths]}
// with the paths that came and went since the event before; a failed scan
// gives null and its message under "scan_error" (or "facts_error"). The
// nodes of "facts" are those of the scan: while a holder walk is stuck, a
// node that came meanwhile is there with no holders, and holders_complete
// is false.
//
// Nobody listening, nothing is scanned: what changed meanwhile is looked at
// when the next reader comes. Lives on the event loop; made with
// std::make_shared.
class LiveState : public std::enable_shared_from_this<LiveState> {
 public:
  // facts must outlive the state, and loop too.
  LiveState(EventLoop& loop, usb::NodeFactsService& facts,
            std::string deviceDir = usb::kDeviceDirectory,
            bool seesOpens = platform::DeviceWatch::seesOpens());
  ~LiveState();
  LiveState(const LiveState&) = delete;
  LiveState& operator=(const LiveState&) = delete;

  // Lists the nodes and starts watching the device directory.
  void start();

  // A new reader: the current state comes first, or the first state as soon
  // as it is known; nullptr when the readers are at their limit.
  [[nodiscard]] std::shared_ptr<EventSubscription> subscribe();

  // What the monitor tells. The serial listing changed from previous to
  // current (the facts are marked old already); the nodes new since are
  // dated by eventMillis, the wall-clock time of the directory note, when it
  // is not 0: closer to their birth than what the file system keeps.
  void devicesChanged(std::int64_t eventMillis, const std::vector<std::string>& previous,
                      const std::vector<std::string>& current);
  // The scan again, with the facts as they are unless marked old: after a
  // follow-up note, and for the holders once the monitor has marked the
  // facts old.
  void rescan();
  void heartbeat() { feed_.heartbeat(); }

  [[nodiscard]] std::size_t readerCount() const { return feed_.readerCount(); }
  // Whether a holder can come or go unnoticed until the next timed refresh,
  // on a system that otherwise notices them (nodes past the watch limit, or
  // no watch): the facts served then may miss holders.
  [[nodiscard]] bool holdersMayLag() const { return monitor_.holdersMayLag(); }
  // Refreshes begun, for the tests.
  [[nodiscard]] std::uint64_t refreshesStarted() const { return refreshes_; }
  [[nodiscard]] DeviceMonitor& monitor() { return monitor_; }

 private:
  // Scans now, and publishes once the facts are in.
  void refresh();
  // The state from one refresh: the scan's part as JSON text and the listing
  // it found (none when it failed), then the facts.
  void publish(std::uint64_t refresh, const std::string& scanFields,
               const std::optional<std::vector<std::string>>& listing,
               Result<usb::NodeFacts> facts);
  // The facts of exactly the listed nodes.
  void alignToListing(usb::NodeFacts& facts, const std::vector<std::string>& listing) const;

  std::string deviceDir_;
  usb::Scanner scanner_;
  usb::SerialScanner serialScanner_;
  usb::NodeFactsService& facts_;
  EventFeed feed_;
  std::string lastState_;           // scan and facts as last sent, to compare
  std::vector<std::string> paths_;  // sorted, as last sent
  std::uint64_t refreshes_ = 0;     // started
  std::uint64_t published_ = 0;     // the refresh whose state was looked at last
  bool stale_ = false;              // changed while nobody listened
  // Nodes that appeared while the service watched, with the time of the note.
  std::map<std::string, std::int64_t, std::less<>> watchedBirths_;
  DeviceMonitor monitor_;
};

}  // namespace varnel::api
