#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>

#include "pkg/server/off_loop_worker.hpp"
#include "pkg/usb/node_facts_service.hpp"

namespace varnel::server {

// The node facts service's event loop: the io_context, its steady clock and
// timers, and one worker thread for the collections.
class AsioFactsLoop final : public usb::FactsLoop {
 public:
  explicit AsioFactsLoop(boost::asio::io_context& ioc) : ioc_(ioc), worker_(ioc) {}

  [[nodiscard]] std::int64_t steadyMillis() const override;
  void collectOffLoop(std::function<Result<usb::NodeFacts>()> collect,
                      std::function<void(Result<usb::NodeFacts>)> done) override;
  void callAfter(std::int64_t delayMillis, std::function<void()> fire) override;

 private:
  boost::asio::io_context& ioc_;
  OffLoopWorker worker_;
};

}  // namespace varnel::server
