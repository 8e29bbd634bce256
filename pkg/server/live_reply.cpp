#include "pkg/server/live_reply.hpp"

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "pkg/platform/send_queue.hpp"
#include "pkg/server/as_tuple.hpp"

namespace varnel::server {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// What the waiting coroutine is woken by, shared with the callbacks that wake
// it so that a late one finds it still there.
struct Wakeup {
  explicit Wakeup(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;  // never expires: cancelling it is the wake-up
  bool peerReadable = false;
  bool readWaitPending = false;
  bool writing = false;
};

// The send queue holds what the client's side has not acknowledged: empty,
// the client has every byte written so far.
std::optional<bool> clientHasAll(tcp::socket& socket) {
  const auto queued = platform::sendQueueBytes(socket.native_handle());
  if (!queued) return std::nullopt;
  return *queued == 0;
}

// A system that cannot tell gives no reason to think the client stalled.
void noteCaughtUp(tcp::socket& socket, http::LiveBody& body) {
  if (clientHasAll(socket).value_or(true)) body.clientCaughtUp();
}

}  // namespace

asio::awaitable<LiveEnd> sendLiveBody(tcp::socket& socket, http::LiveBody& body,
                                      const LiveReplyReport& report) {
  auto wakeup = std::make_shared<Wakeup>(co_await asio::this_coro::executor);
  body.setWake([weak = std::weak_ptr<Wakeup>(wakeup), &socket, &body] {
    const auto shared = weak.lock();
    if (!shared) return;
    shared->timer.cancel();
    // A write to a client that takes nothing would never end.
    if (shared->writing && body.ended()) {
      boost::system::error_code ignored;
      socket.cancel(ignored);
    }
  });
  std::vector<http::LiveChunk> writing;
  std::vector<asio::const_buffer> buffers;
  LiveEnd end = LiveEnd::kClientGone;
  while (true) {
    // What was written is let go before anything else is taken.
    writing.clear();
    const bool open = body.takeReady(writing);
    if (!open) {
      end = LiveEnd::kEndedBySource;
      break;
    }
    if (!writing.empty()) {
      report(false, writing);
      buffers.clear();
      for (const auto& chunk : writing) buffers.push_back(asio::buffer(*chunk));
      wakeup->writing = true;
      auto [ec, n] = co_await asio::async_write(socket, buffers, kAsTuple);
      wakeup->writing = false;
      if (body.ended()) {
        end = LiveEnd::kEndedBySource;
        break;
      }
      if (ec) break;
      noteCaughtUp(socket, body);
      continue;
    }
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
    report(true, writing);
    wakeup->timer.expires_at(asio::steady_timer::time_point::max());
    auto [waited] = co_await wakeup->timer.async_wait(kAsTuple);
    static_cast<void>(waited);  // cancelled is the only way it ends
    if (!socket.is_open()) break;
    noteCaughtUp(socket, body);
  }
  body.setWake({});
  writing.clear();
  report(false, writing);
  if (end == LiveEnd::kEndedBySource && socket.is_open() && !clientHasAll(socket).value_or(false)) {
    end = LiveEnd::kEndedBySourceUntaken;
  }
  co_return end;
}

}  // namespace varnel::server
