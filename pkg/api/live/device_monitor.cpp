#include "pkg/api/live/device_monitor.hpp"

#include <algorithm>
#include <utility>

#include "pkg/api/live/event_feed.hpp"
#include "pkg/api/live/live_state.hpp"
#include "pkg/base/clock.hpp"
#include "pkg/base/log.hpp"
#include "pkg/usb/port_enumerator.hpp"

namespace varnel::api {

DeviceMonitor::DeviceMonitor(EventLoop& loop, std::string dir, LiveState& live,
                             usb::NodeFactsService& facts, bool seesOpens)
    : loop_(loop),
      dir_(std::move(dir)),
      live_(live),
      facts_(facts),
      seesOpens_(seesOpens),
      self_(std::make_shared<DeviceMonitor*>(this)) {}

DeviceMonitor::~DeviceMonitor() {
  *self_ = nullptr;
  facts_.setChangeCheck({});
  dropWatch();
}

void DeviceMonitor::after(std::int64_t delayMillis, std::function<void(DeviceMonitor&)> then) {
  loop_.callAfter(std::max<std::int64_t>(delayMillis, 0), [self = self_, then = std::move(then)] {
    if (*self != nullptr) then(**self);
  });
}

void DeviceMonitor::start() {
  // A request for facts first reads what the kernel has noted, so that a
  // port opened a moment ago is never answered from older facts.
  facts_.setChangeCheck([self = self_] {
    if (*self != nullptr && (*self)->watch_) (*self)->drainNotes();
  });
  openWatch();
  relist(0, true);
}

void DeviceMonitor::openWatch() {
  Result<platform::DeviceWatch> opened = platform::DeviceWatch::open(dir_);
  if (!opened.ok()) {
    logLine("watch " + dir_ + ": " + opened.error().message() +
            "; rescanning every second while someone listens");
    return;
  }
  watch_.emplace(std::move(opened).value());
  awaitNotes();
}

void DeviceMonitor::dropWatch() {
  if (!watch_) return;
  // Its wait, if any, is dropped with it.
  loop_.forget(watch_->fd());
  awaiting_ = false;
  watch_.reset();
  unwatchedNodes_ = 0;
}

void DeviceMonitor::awaitNotes() {
  // One wait at a time: a watch opened again while its notes were read is
  // awaited once.
  if (std::exchange(awaiting_, true)) return;
  loop_.awaitReadable(watch_->fd(), [self = self_](Error err) {
    if (*self == nullptr) return;
    (*self)->awaiting_ = false;
    (*self)->onReadable(std::move(err));
  });
}

void DeviceMonitor::onReadable(Error err) {
  if (!watch_) return;
  if (err) {
    // Said once: the watch is given up for the timed rescans.
    logLine("watch " + dir_ + ": " + err.message() +
            "; rescanning every second while someone listens");
    dropWatch();
    listenersChanged();
    return;
  }
  drainNotes();
  if (watch_) awaitNotes();
}

void DeviceMonitor::drainNotes() { note(watch_->drain()); }

void DeviceMonitor::note(const platform::WatchNews& news) {
  if (news.opens) {
    facts_.changed();
    holdersChanged();
  }
  if (news.ended) {
    // The directory went (or was mounted over): whatever is there now is
    // watched afresh.
    logLine("watch " + dir_ + ": the directory's watch ended; watching it again");
    dropWatch();
    openWatch();
    if (!watch_) listenersChanged();
  }
  if (news.entries || news.lost || news.ended) noteEntries(news.lost || news.ended);
}

void DeviceMonitor::noteEntries(bool forced) {
  const std::int64_t now = loop_.steadyMillis();
  if (!settling_) {
    settling_ = true;
    burstStart_ = now;
    burstWallMillis_ = unixMillisNow();
  }
  burstForced_ = burstForced_ || forced;
  const std::uint64_t round = ++settleRound_;
  const std::int64_t due = std::min(now + kSettleMillis, burstStart_ + kLongestSettleMillis);
  after(due - now, [round](DeviceMonitor& self) {
    if (round == self.settleRound_) self.settled();
  });
}

void DeviceMonitor::settled() {
  settling_ = false;
  const bool forced = std::exchange(burstForced_, false);
  if (!relist(burstWallMillis_, forced)) {
    // No port came or went, but a USB device may have (a board in its
    // bootloader shows as a drive): the next request and the listeners'
    // next refresh look at the registry again. On a Mac, which makes and
    // removes a /dev/ttysNNN for every terminal, that is the holders' poll;
    // where opens are seen nothing polls, so the listeners get one refresh
    // at the holders' rate.
    facts_.registryChanged();
    if (seesOpens_) holdersChanged();
    return;
  }
  if (live_.readerCount() == 0) return;
  // The follow-ups count from the burst's start; a burst that comes while
  // they wait moves them.
  const std::uint64_t round = ++followUpRound_;
  const std::int64_t now = loop_.steadyMillis();
  for (const std::int64_t at : kFollowUpMillis) {
    after(burstStart_ + at - now, [round](DeviceMonitor& self) {
      if (round != self.followUpRound_) return;
      self.facts_.registryChanged();
      self.live_.rescan();
    });
  }
}

bool DeviceMonitor::relist(std::int64_t eventMillis, bool forced) {
  Result<std::vector<std::string>> listed = usb::listPortNodes(dir_);
  if (!listed.ok()) {
    // The live state's own scan says why.
    facts_.devicesChanged();
    live_.devicesChanged(eventMillis, listing_, listing_);
    return true;
  }
  if (listed.value() == listing_ && !forced) return false;
  std::vector<std::string> previous = std::exchange(listing_, std::move(listed).value());
  watchListedNodes();
  facts_.devicesChanged();
  live_.devicesChanged(eventMillis, previous, listing_);
  return true;
}

void DeviceMonitor::watchListedNodes() {
  if (!watch_ || !seesOpens_) return;
  const platform::NodeWatchReport report = watch_->watchNodes(listing_);
  if (report.unwatched > 0 && unwatchedNodes_ == 0) {
    logLine("watch " + dir_ + ": " + std::to_string(report.unwatched) + " of " +
            std::to_string(listing_.size()) + " nodes cannot be watched for opens (" +
            report.firstFailure.message() + "); their holders are refreshed every " +
            std::to_string(kHolderPeriodMillis / 1000) + " s while someone listens");
  }
  const bool wasUnseen = opensUnseen();
  unwatchedNodes_ = report.unwatched;
  if (opensUnseen() != wasUnseen) listenersChanged();
}

bool DeviceMonitor::opensUnseen() const { return !watch_ || !seesOpens_ || unwatchedNodes_ > 0; }

void DeviceMonitor::holdersChanged() {
  if (live_.readerCount() == 0 || holderRefreshPending_) return;
  // A program that opens and closes a node in a loop costs at most one
  // holder walk per period, and never more than the walks' own length.
  const std::int64_t now = loop_.steadyMillis();
  const std::int64_t period = std::max(kHolderPeriodMillis, facts_.lastCollectionMillis());
  const std::int64_t due = std::max(now + kSettleMillis, lastHolderRefresh_ + period);
  holderRefreshPending_ = true;
  after(due - now, [](DeviceMonitor& self) {
    self.holderRefreshPending_ = false;
    self.lastHolderRefresh_ = self.loop_.steadyMillis();
    self.live_.rescan();
  });
}

void DeviceMonitor::portlessDue(std::int64_t dueMillis) {
  if (portlessDue_ && *portlessDue_ <= dueMillis) return;
  portlessDue_ = dueMillis;
  after(dueMillis - loop_.steadyMillis(), [dueMillis](DeviceMonitor& self) {
    if (self.portlessDue_ != dueMillis) return;
    self.portlessDue_.reset();
    self.facts_.registryChanged();
    self.live_.rescan();
  });
}

void DeviceMonitor::listenersChanged() {
  if (live_.readerCount() == 0) return;
  // Already ticking: again, at the period that serves what is known now.
  if (!std::exchange(ticking_, true)) lastHeartbeat_ = lastHolderPoll_ = loop_.steadyMillis();
  tick();
}

void DeviceMonitor::tick() {
  // One timer serves the heartbeat and, where needed, the holder refresh
  // and the rescan: the shortest period that is due.
  const std::int64_t period = !watch_         ? kFallbackRescanMillis
                              : opensUnseen() ? kHolderPeriodMillis
                                              : std::int64_t{EventFeed::kHeartbeatMillis};
  const std::uint64_t round = ++tickRound_;
  after(period, [round, period](DeviceMonitor& self) {
    if (round != self.tickRound_) return;
    if (self.live_.readerCount() == 0) {
      self.ticking_ = false;
      return;
    }
    const std::int64_t now = self.loop_.steadyMillis();
    if (!self.watch_) self.relist(0, false);
    if (self.opensUnseen() && now - self.lastHolderPoll_ >= kHolderPeriodMillis) {
      self.lastHolderPoll_ = now;
      self.facts_.changed();
      self.live_.rescan();
    }
    // Never further apart than the heartbeat's period, whatever the tick's.
    if (now - self.lastHeartbeat_ + period > std::int64_t{EventFeed::kHeartbeatMillis}) {
      self.lastHeartbeat_ = now;
      self.live_.heartbeat();
    }
    self.tick();
  });
}

}  // namespace varnel::api
