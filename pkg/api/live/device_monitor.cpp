#include "pkg/api/live/device_monitor.hpp"

#include <algorithm>
#include <utility>

#include "pkg/base/clock.hpp"
#include "pkg/base/log.hpp"

namespace varnel::api {

namespace asio = boost::asio;
using std::chrono::steady_clock;

DeviceMonitor::DeviceMonitor(asio::io_context& ioc, std::string dir, Hooks hooks)
    : ioc_(ioc),
      dir_(std::move(dir)),
      hooks_(std::move(hooks)),
      watchFd_(ioc),
      settle_(ioc),
      followUp_(ioc),
      tick_(ioc) {}

DeviceMonitor::~DeviceMonitor() {
  // The descriptor belongs to the watch, which closes it.
  if (watchFd_.is_open()) static_cast<void>(watchFd_.release());
}

void DeviceMonitor::start() {
  Result<platform::DeviceWatch> opened = platform::DeviceWatch::open(dir_);
  if (!opened.ok()) {
    logLine("watch " + dir_ + ": " + opened.error().message() +
            "; rescanning every second instead");
    return;
  }
  watch_.emplace(std::move(opened).value());
  boost::system::error_code ec;
  watchFd_.assign(watch_->fd(), ec);
  if (ec) {
    logLine("watch " + dir_ + ": " + osErrorText(ec) + "; rescanning every second instead");
    watch_.reset();
    return;
  }
  nodesChanged();
  awaitNotes();
}

void DeviceMonitor::awaitNotes() {
  watchFd_.async_wait(asio::posix::stream_descriptor::wait_read,
                      [this](const boost::system::error_code& ec) {
                        if (ec) return;
                        onNotes();
                        awaitNotes();
                      });
}

void DeviceMonitor::onNotes() {
  const platform::WatchNews news = watch_->drain();
  if (!news.any()) return;
  // An open or close matters only to someone looking at the holders.
  if (!news.entries && !news.lost && hooks_.listeners() == 0) return;
  const auto now = steady_clock::now();
  if (!settling_) {
    settling_ = true;
    burstStart_ = now;
    burstMillis_ = unixMillisNow();
  }
  settle_.expires_at(std::min(now + kSettle, burstStart_ + kLongestSettle));
  settle_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) settled();
  });
}

void DeviceMonitor::settled() {
  settling_ = false;
  const auto start = burstStart_;
  rescan(burstMillis_);
  // The follow-ups count from the burst's start; a burst that comes while
  // they wait moves them.
  followUp_.expires_at(start + kFollowUps[0]);
  followUp_.async_wait([this, start](const boost::system::error_code& ec) {
    if (ec) return;
    rescan(0);
    followUp_.expires_at(start + kFollowUps[1]);
    followUp_.async_wait([this](const boost::system::error_code& again) {
      if (!again) rescan(0);
    });
  });
}

void DeviceMonitor::rescan(std::int64_t eventMillis) { hooks_.rescan(eventMillis); }

void DeviceMonitor::nodesChanged() {
  if (watch_ && platform::DeviceWatch::seesOpens()) watch_->watchNodes(hooks_.nodes());
}

void DeviceMonitor::listenersChanged() {
  if (hooks_.listeners() == 0) return;
  if (ticking_) return;
  ticking_ = true;
  lastKeepAlive_ = steady_clock::now();
  tick();
}

void DeviceMonitor::tick() {
  // One timer serves the keep-alive and, where needed, the slow rescan: the
  // shortest period that is due.
  const bool rescans = !watch_ || !platform::DeviceWatch::seesOpens();
  const steady_clock::duration period = !watch_   ? steady_clock::duration(kFallbackRescan)
                                        : rescans ? steady_clock::duration(kHolderRescan)
                                                  : steady_clock::duration(kKeepAlive);
  tick_.expires_after(period);
  tick_.async_wait([this, rescans](const boost::system::error_code& ec) {
    if (ec) return;
    if (hooks_.listeners() == 0) {
      ticking_ = false;
      return;
    }
    if (rescans) rescan(0);
    if (steady_clock::now() - lastKeepAlive_ >= kKeepAlive - kHolderRescan / 2 || !rescans) {
      lastKeepAlive_ = steady_clock::now();
      hooks_.keepAlive();
    }
    tick();
  });
}

}  // namespace varnel::api
