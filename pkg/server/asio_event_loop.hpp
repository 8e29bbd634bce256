#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "pkg/base/event_loop.hpp"
#include "pkg/server/off_loop_worker.hpp"

namespace varnel::server {

// The service's event loop behind the port the live wing and the node facts
// use: the io_context, its steady clock and timers, one worker thread for
// the jobs that may block, and descriptor waits.
class AsioEventLoop final : public EventLoop {
 public:
  explicit AsioEventLoop(boost::asio::io_context& ioc) : ioc_(ioc), worker_(ioc) {}
  ~AsioEventLoop() override;
  AsioEventLoop(const AsioEventLoop&) = delete;
  AsioEventLoop& operator=(const AsioEventLoop&) = delete;

  [[nodiscard]] std::int64_t steadyMillis() const override;
  void callAfter(std::int64_t delayMillis, std::function<void()> fire) override;
  void runOffLoop(Job job) override { worker_.run(std::move(job)); }
  void awaitReadable(int fd, std::function<void(Error)> ready) override;
  void forget(int fd) override;

 private:
  boost::asio::io_context& ioc_;
  OffLoopWorker worker_;
  // Each awaited descriptor, registered with the loop once; the caller owns
  // and closes it.
  std::map<int, std::unique_ptr<boost::asio::posix::stream_descriptor>> awaited_;
};

}  // namespace varnel::server
