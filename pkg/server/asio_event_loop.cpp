/*
 * Runs timers and one-shot readability waits on the io_context, handing each result to a callback
 * run from the loop. Registrations in awaited_ outlive a single wait, so later waits on the same
 * descriptor reuse them until forget drops them. Call forget before closing a descriptor, or its
 * reused number would find the stale entry.
 */
#include "pkg/server/asio_event_loop.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <utility>

#include "pkg/base/clock.hpp"

namespace varnel::server {

AsioEventLoop::~AsioEventLoop() {
  // Destroying a stream_descriptor closes its descriptor, which belongs to the caller, so each is
  // released first.
  for (auto& [fd, descriptor] : awaited_) static_cast<void>(descriptor->release());
}

std::int64_t AsioEventLoop::steadyMillis() const { return steadyMillisNow(); }

void AsioEventLoop::callAfter(std::int64_t delayMillis, std::function<void()> fire) {
  auto timer =
      std::make_shared<boost::asio::steady_timer>(ioc_, std::chrono::milliseconds(delayMillis));
  // The handler holds the timer: destroying it on return would cancel the wait, and fire would
  // never run.
  timer->async_wait([timer, fire = std::move(fire)](const boost::system::error_code& ec) {
    if (!ec) fire();
  });
}

void AsioEventLoop::awaitReadable(int fd, std::function<void(Error)> ready) {
  auto& descriptor = awaited_[fd];
  if (!descriptor) {
    descriptor = std::make_unique<boost::asio::posix::stream_descriptor>(ioc_);
    boost::system::error_code ec;
    descriptor->assign(fd, ec);
    if (ec) {
      descriptor.reset();
      // The destructor and forget dereference every entry, so no null one may stay.
      awaited_.erase(fd);
      // Never from within this call, as the port promises.
      boost::asio::post(ioc_,
                        [ready = std::move(ready), ec] { ready(Error::fromCode("await", ec)); });
      return;
    }
  }
  descriptor->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                         [ready = std::move(ready)](const boost::system::error_code& ec) {
                           // Dropped, not called, when the descriptor was let go.
                           if (ec == boost::asio::error::operation_aborted) return;
                           ready(ec ? Error::fromCode("await", ec) : Error());
                         });
}

void AsioEventLoop::forget(int fd) {
  const auto it = awaited_.find(fd);
  if (it == awaited_.end()) return;
  // Cancels the pending wait, whose handler then drops the call.
  boost::system::error_code ignored;
  it->second->cancel(ignored);
  static_cast<void>(it->second->release());
  awaited_.erase(it);
}

}  // namespace varnel::server
