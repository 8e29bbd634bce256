/*
 * Runs work for the facts service around an io_context: collections go to a worker, delayed calls
 * to a timer each.
 */
#include "pkg/server/asio_facts_loop.hpp"

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <utility>

namespace varnel::server {

std::int64_t AsioFactsLoop::steadyMillis() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void AsioFactsLoop::collectOffLoop(std::function<Result<usb::NodeFacts>()> collect,
                                   std::function<void(Result<usb::NodeFacts>)> done) {
  worker_.run(
      [collect = std::move(collect), done = std::move(done)]() -> OffLoopWorker::Continuation {
        // collect runs inside the job; the continuation holds its result until it hands it to
        // done.
        return [facts = collect(), done]() mutable { done(std::move(facts)); };
      });
}

void AsioFactsLoop::callAfter(std::int64_t delayMillis, std::function<void()> fire) {
  auto timer =
      std::make_shared<boost::asio::steady_timer>(ioc_, std::chrono::milliseconds(delayMillis));
  // The handler shares ownership of the timer, whose destruction on return would cancel the wait;
  // a cancelled wait reports an error and skips fire.
  timer->async_wait([timer, fire = std::move(fire)](const boost::system::error_code& ec) {
    if (!ec) fire();
  });
}

}  // namespace varnel::server
