#include "pkg/server/live_reply.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>

namespace varnel::server {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// What the waiting coroutine is woken by, shared with the callbacks that wake
// it so that a late one finds it still there.
struct Wakeup {
  explicit Wakeup(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;  // never expires: cancelling it is the wake-up
  bool peerReadable = false;
  bool readWaitPending = false;
};

}  // namespace

asio::awaitable<void> sendLiveBody(tcp::socket& socket, http::LiveBody& body,
                                   const LiveReplyReport& report) {
  auto wakeup = std::make_shared<Wakeup>(co_await asio::this_coro::executor);
  body.setWake([weak = std::weak_ptr<Wakeup>(wakeup)] {
    if (const auto shared = weak.lock()) shared->timer.cancel();
  });
  std::string out;
  while (true) {
    out.clear();
    const bool open = body.takeReady(out);
    if (!out.empty()) {
      report(false, out.capacity());
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(out), kAsTuple);
      if (ec) break;
      continue;
    }
    if (!open) break;
    if (wakeup->peerReadable) {
      // The client spoke: the end of its side, an error, or bytes nobody asked
      // for, which are dropped.
      wakeup->peerReadable = false;
      std::array<char, 512> sink;
      boost::system::error_code ec;
      socket.read_some(asio::buffer(sink), ec);
      if (ec && ec != asio::error::would_block) break;
    }
    if (!wakeup->readWaitPending) {
      wakeup->readWaitPending = true;
      socket.async_wait(tcp::socket::wait_read, [wakeup](const boost::system::error_code&) {
        // Cancelled, closed from outside, or readable: the loop finds out.
        wakeup->readWaitPending = false;
        wakeup->peerReadable = true;
        wakeup->timer.cancel();
      });
    }
    out.shrink_to_fit();
    report(true, 0);
    wakeup->timer.expires_at(asio::steady_timer::time_point::max());
    auto [waited] = co_await wakeup->timer.async_wait(kAsTuple);
    static_cast<void>(waited);  // cancelled is the only way it ends
    if (!socket.is_open()) break;
  }
  body.setWake({});
  report(false, 0);
}

}  // namespace varnel::server
