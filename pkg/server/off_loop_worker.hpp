#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <functional>
#include <memory>

namespace varnel::server {

// One thread beside the event loop for work that may take long or block
// (reading every process's descriptors), so that the loop never waits for
// it. Jobs run one after another; what a job returns runs on the loop.
//
// The loop is woken through a socket pair rather than a post to the
// io_context, which runs without locks because one thread drives it.
// The thread starts with the first job. On destruction it is told to stop
// and left to itself, never joined: a job stuck in a file system that has
// stopped answering must not hold the service's exit; its result is dropped.
class OffLoopWorker {
 public:
  // What runs on the loop once a job is done.
  using Continuation = std::function<void()>;
  using Job = std::function<Continuation()>;

  explicit OffLoopWorker(boost::asio::io_context& ioc);
  ~OffLoopWorker();
  OffLoopWorker(const OffLoopWorker&) = delete;
  OffLoopWorker& operator=(const OffLoopWorker&) = delete;

  void run(Job job);

 private:
  struct Shared;

  void start();
  void awaitWake();

  boost::asio::io_context& ioc_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<boost::asio::posix::stream_descriptor> wake_;  // the loop's end
  char wakeBytes_[64];
};

}  // namespace varnel::server
