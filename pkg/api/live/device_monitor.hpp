#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/base/event_loop.hpp"
#include "pkg/platform/device_watch.hpp"
#include "pkg/usb/node_facts_service.hpp"

namespace varnel::api {

class LiveState;

// Keeps the live state current from the device directory's watch, on the
// event loop.
//
// An entries note (something came, went or changed in the directory) is
// followed, once its burst has settled, by a new listing of the serial
// nodes; only when that listing changed (or notes were lost) are the facts
// marked old and the state refreshed, with two more rescans at kFollowUps
// after the burst's first note for a system registry that lags behind the
// node. The rest of the directory (a Mac makes and removes a /dev/ttysNNN for
// every terminal) costs a listing, never a holder walk.
//
// An open or close of a listed node marks the node facts old at once,
// whether or not anyone listens, so that the next request collects afresh;
// for the listeners, at most one holder refresh runs per kHolderPeriod (or
// per the last collection's duration, when that is longer), the first one at
// once.
//
// Idle, it holds no timer at all. While someone listens, a tick sends the
// heartbeat and, where opens go unseen (macOS, nodes past the system's watch
// limit, no watch at all), refreshes the holders every kHolderPeriod; without
// a watch it rescans every kFallbackRescan.
class DeviceMonitor {
 public:
  static constexpr std::int64_t kSettleMillis = 5;
  // A burst that never pauses is rescanned at least this often.
  static constexpr std::int64_t kLongestSettleMillis = 50;
  static constexpr std::int64_t kFollowUpMillis[] = {300, 1000};
  static constexpr std::int64_t kHolderPeriodMillis = 2000;
  static constexpr std::int64_t kFallbackRescanMillis = 1000;

  // Whether the system reports opens at all; a parameter so that a test can
  // play the system that does not.
  DeviceMonitor(EventLoop& loop, std::string dir, LiveState& live, usb::NodeFactsService& facts,
                bool seesOpens = platform::DeviceWatch::seesOpens());
  ~DeviceMonitor();
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

  // Lists the nodes and sets the watch; when the watch cannot be set, logs
  // why and rescans every kFallbackRescan while someone listens.
  void start();
  // The first listener came or the last went, or what the tick serves
  // changed (the watch was lost, nodes could not be watched).
  void listenersChanged();

  // A USB device held back from the portless ones is due to be listed at
  // dueMillis (steady) if it still has no node: the state is refreshed then,
  // once.
  void portlessDue(std::int64_t dueMillis);

  // Whether holders can change unseen, so that the stream refreshes them on
  // a timer (macOS always).
  [[nodiscard]] bool opensUnseen() const;
  // The same on a system that reports opens: the nodes past its watch limit,
  // or no watch at all.
  [[nodiscard]] bool holdersMayLag() const { return seesOpens_ && opensUnseen(); }
  // The watch's descriptor, -1 without one; for the tests.
  [[nodiscard]] int watchFd() const { return watch_ ? watch_->fd() : -1; }

 private:
  void openWatch();
  void awaitNotes();
  void onReadable(Error err);
  void drainNotes();
  void note(const platform::WatchNews& news);
  void noteEntries(bool forced);
  void settled();
  // Lists the nodes again; true when the listing differs (or forced).
  bool relist(std::int64_t eventMillis, bool forced);
  void watchListedNodes();
  void holdersChanged();
  void tick();
  void dropWatch();
  // Calls then after delayMillis, unless the monitor is gone by then.
  void after(std::int64_t delayMillis, std::function<void(DeviceMonitor&)> then);

  EventLoop& loop_;
  std::string dir_;
  LiveState& live_;
  usb::NodeFactsService& facts_;
  const bool seesOpens_;
  // Cleared when the monitor goes, so that a late call finds nobody.
  std::shared_ptr<DeviceMonitor*> self_;

  std::optional<platform::DeviceWatch> watch_;
  bool awaiting_ = false;             // a wait for the watch's descriptor is pending
  std::vector<std::string> listing_;  // sorted, as last listed
  std::size_t unwatchedNodes_ = 0;

  bool settling_ = false;
  bool burstForced_ = false;
  std::int64_t burstStart_ = 0;       // steady
  std::int64_t burstWallMillis_ = 0;  // the wall clock at the burst's first note
  std::uint64_t settleRound_ = 0;     // only the latest settle call counts
  std::uint64_t followUpRound_ = 0;   // a new burst moves the follow-ups

  std::optional<std::int64_t> portlessDue_;

  bool holderRefreshPending_ = false;
  std::int64_t lastHolderRefresh_ = INT64_MIN / 2;

  bool ticking_ = false;
  std::uint64_t tickRound_ = 0;  // only the latest tick counts
  std::int64_t lastHeartbeat_ = 0;
  std::int64_t lastHolderPoll_ = 0;
};

}  // namespace varnel::api
