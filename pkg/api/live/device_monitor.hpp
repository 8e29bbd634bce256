#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pkg/platform/device_watch.hpp"

namespace varnel::api {

// Keeps the device state current from the directory watch, on the event
// loop's thread: a note is followed, once its burst has settled, by a rescan,
// and by two more when the system's registry may lag behind the node (at
// kFollowUps after the burst's first note). Idle, it holds no timer at all;
// only while someone listens does a keep-alive tick, and, where the watch
// cannot see opens (macOS) or could not be set at all, a slow rescan.
class DeviceMonitor {
 public:
  struct Hooks {
    // Rescan, and tell listeners when something changed. eventMillis is the
    // wall-clock time of the burst's first note; 0 for a rescan no note asked
    // for.
    std::function<void(std::int64_t eventMillis)> rescan;
    // How many listen now.
    std::function<std::size_t()> listeners;
    // Tell each listener that the service is still there.
    std::function<void()> keepAlive;
    // The node paths whose opens and closes are worth a rescan.
    std::function<std::vector<std::string>()> nodes;
  };

  static constexpr std::chrono::milliseconds kSettle{5};
  // A burst that never pauses is rescanned at least this often.
  static constexpr std::chrono::milliseconds kLongestSettle{50};
  static constexpr std::chrono::milliseconds kFollowUps[] = {std::chrono::milliseconds(300),
                                                             std::chrono::milliseconds(1000)};
  static constexpr std::chrono::seconds kKeepAlive{15};
  // Without a watch: rescans while someone listens.
  static constexpr std::chrono::seconds kFallbackRescan{1};
  // Where opens are not seen: the holders while someone listens.
  static constexpr std::chrono::seconds kHolderRescan{2};

  DeviceMonitor(boost::asio::io_context& ioc, std::string dir, Hooks hooks);
  ~DeviceMonitor();
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

  // Sets the watch; when it cannot be set, logs why once and falls back to
  // rescanning while someone listens.
  void start();
  // The first listener came or the last went: the timers that serve
  // listeners start, or stop at their next tick.
  void listenersChanged();
  // The listed nodes changed: their opens and closes are watched from now on.
  void nodesChanged();

 private:
  void awaitNotes();
  void onNotes();
  void settled();
  void followUp(std::size_t step);
  void tick();
  void rescan(std::int64_t eventMillis);

  boost::asio::io_context& ioc_;
  std::string dir_;
  Hooks hooks_;
  std::optional<platform::DeviceWatch> watch_;
  boost::asio::posix::stream_descriptor watchFd_;
  boost::asio::steady_timer settle_;
  boost::asio::steady_timer followUp_;
  boost::asio::steady_timer tick_;
  bool settling_ = false;
  bool ticking_ = false;
  std::chrono::steady_clock::time_point burstStart_;
  std::chrono::steady_clock::time_point lastKeepAlive_;
  std::int64_t burstMillis_ = 0;
};

}  // namespace varnel::api
