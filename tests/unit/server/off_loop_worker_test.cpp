/*
 * Checks that jobs run away from the loop's thread while their continuations come back to it in
 * order, and that a worker can be destroyed while a job is stuck.
 */
#include "pkg/server/off_loop_worker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace varnel::server {
namespace {

using namespace std::chrono_literals;

TEST(OffLoopWorker, RunsJobsInOrderOffTheLoopAndTheirContinuationsOnIt) {
  boost::asio::io_context ioc(1);
  OffLoopWorker worker(ioc);
  const auto loopThread = std::this_thread::get_id();
  std::vector<int> order;
  bool offLoop = true;
  for (int i = 0; i < 3; ++i) {
    worker.run([&, i]() -> OffLoopWorker::Continuation {
      offLoop = offLoop && std::this_thread::get_id() != loopThread;
      return [&, i] {
        EXPECT_EQ(std::this_thread::get_id(), loopThread);
        order.push_back(i);
      };
    });
  }
  // The loop is never blocked: it runs until the three have come back.
  for (int spins = 0; order.size() < 3 && spins < 500; ++spins) ioc.run_one_for(10ms);
  // At most 500 turns of 10 ms bound the wait to about five seconds, so a lost continuation fails
  // here instead of hanging the test.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(offLoop);
}

TEST(OffLoopWorker, LeavesAStuckJobBehindAtOnceAndDropsItsResult) {
  std::promise<void> release;
  // The job takes its own copy of the shared future, since it is still waiting after the block
  // below has ended.
  auto released = release.get_future().share();
  bool continued = false;
  const auto start = std::chrono::steady_clock::now();
  {
    boost::asio::io_context ioc(1);
    OffLoopWorker worker(ioc);
    worker.run([&, released]() -> OffLoopWorker::Continuation {
      released.wait();  // a file system that stopped answering
      return [&] { continued = true; };
    });
    ioc.run_for(20ms);
  }
  // The job is released only after this line, so a destructor that waited for it would never
  // return.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // Freed later, the job's result goes nowhere.
  release.set_value();
  // Gives the freed job time to finish, so that a continuation wrongly run would show.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(continued);
}

}  // namespace
}  // namespace varnel::server
