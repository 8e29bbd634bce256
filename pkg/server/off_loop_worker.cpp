#include "pkg/server/off_loop_worker.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "pkg/base/log.hpp"
#include "pkg/base/unique_fd.hpp"
#include "pkg/platform/no_sigpipe.hpp"

namespace varnel::server {

// What the worker thread and the loop share; the thread keeps it alive after
// the worker object is gone.
struct OffLoopWorker::Shared {
  std::mutex mutex;
  std::condition_variable jobArrived;
  std::deque<Job> jobs;
  std::deque<Continuation> done;
  bool stopping = false;
  UniqueFd wakeFd;  // the worker's end of the socket pair

  void work() {
    std::unique_lock lock(mutex);
    while (true) {
      jobArrived.wait(lock, [this] { return stopping || !jobs.empty(); });
      if (stopping) return;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      Continuation then = job();
      lock.lock();
      if (stopping) return;
      done.push_back(std::move(then));
      const char byte = 1;
      // A full socket buffer already holds a wake-up: nothing is lost, and
      // the worker never waits for the loop.
      (void)::send(wakeFd.get(), &byte, 1, platform::kSendNoSignal | MSG_DONTWAIT);
    }
  }
};

OffLoopWorker::OffLoopWorker(boost::asio::io_context& ioc)
    : ioc_(ioc), shared_(std::make_shared<Shared>()) {}

OffLoopWorker::~OffLoopWorker() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->jobArrived.notify_one();
}

void OffLoopWorker::start() {
  int fds[2];
  // macOS has no SOCK_CLOEXEC; the flag is set right after instead, and the
  // only child the service starts, the browser, started long before.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    logLine("worker: no socket pair to wake the loop; jobs run on it");
    return;
  }
  for (const int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  platform::suppressSigpipe(fds[1]);
  shared_->wakeFd.reset(fds[1]);
  wake_ = std::make_unique<boost::asio::posix::stream_descriptor>(ioc_, fds[0]);
  std::thread([shared = shared_] { shared->work(); }).detach();
  awaitWake();
}

void OffLoopWorker::awaitWake() {
  wake_->async_read_some(boost::asio::buffer(wakeBytes_),
                         [this](const boost::system::error_code& ec, std::size_t) {
                           if (ec) return;
                           std::deque<Continuation> done;
                           {
                             const std::lock_guard lock(shared_->mutex);
                             done.swap(shared_->done);
                           }
                           awaitWake();
                           for (auto& then : done) then();
                         });
}

void OffLoopWorker::run(Job job) {
  if (!wake_) start();
  if (!wake_) {
    // Without a way to wake the loop the job runs here, and what follows it
    // still comes later, as the callers expect.
    boost::asio::post(ioc_, job());
    return;
  }
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
  }
  shared_->jobArrived.notify_one();
}

}  // namespace varnel::server
