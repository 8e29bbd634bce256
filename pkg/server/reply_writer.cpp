#include "pkg/server/reply_writer.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "pkg/base/overloaded.hpp"
#include "pkg/platform/send_file.hpp"
#include "pkg/server/as_tuple.hpp"

namespace varnel::server {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;

awaitable<void> TurnBudget::spend(std::uint64_t units) {
  used_ += units + kUnitsPerStep;
  if (used_ < kUnitsPerTurn) co_return;
  used_ = 0;
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

namespace {

// Text waiting to be written, gathered into as few writes as possible.
class PendingText {
 public:
  explicit PendingText(const ReplyProgress& progress) : progress_(progress) {}

  [[nodiscard]] bool full() const { return count_ == buffers_.size(); }
  void add(std::string_view text) { buffers_[count_++] = asio::buffer(text); }

  // Writes everything added and empties the list. The socket is
  // non-blocking: usually the kernel takes everything at once and the reply
  // needs no trip through the event loop; what it does not take is written
  // asynchronously. When file data follows, the kernel is told to hold a
  // short head back for it, so head and body share their first segment.
  awaitable<bool> flush(tcp::socket& socket, TurnBudget& budget, bool fileDataFollows = false) {
    if (count_ == 0) co_return true;
    std::span<asio::const_buffer> buffers(buffers_.data(), count_);
    count_ = 0;
    const int flags = fileDataFollows ? platform::moreDataFollowsFlag() : 0;
    while (true) {
      boost::system::error_code ec;
      std::size_t written = socket.send(buffers, flags, ec);
      if (ec && ec != asio::error::would_block) co_return false;
      co_await budget.spend(written);
      while (!buffers.empty() && written >= buffers.front().size()) {
        written -= buffers.front().size();
        buffers = buffers.subspan(1);
      }
      if (buffers.empty()) co_return true;
      buffers.front() += written;
      budget.reset();
      if (!co_await clientTookMore(socket)) co_return false;
    }
  }

  // Waits until the socket takes more, which it does once the client has
  // taken some of what it holds; false when the connection broke.
  awaitable<bool> clientTookMore(tcp::socket& socket) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, kAsTuple);
    if (ec) co_return false;
    if (progress_) progress_();
    co_return true;
  }

 private:
  std::array<asio::const_buffer, 16> buffers_;
  std::size_t count_ = 0;
  const ReplyProgress& progress_;
};

// Adds a text part to those waiting, writing them first when the list is
// full.
awaitable<bool> gatherText(tcp::socket& socket, const std::string& text, PendingText& pending,
                           TurnBudget& budget) {
  bool written = true;
  if (pending.full()) written = co_await pending.flush(socket, budget);
  if (written) pending.add(text);
  co_return written;
}

// Sends the part of a file, waiting whenever the socket is full so that a
// slow client holds up nobody else.
awaitable<bool> sendFileSegment(tcp::socket& socket, const http::FileSegment& segment,
                                PendingText& pending, TurnBudget& budget) {
  if (!co_await pending.flush(socket, budget, true)) co_return false;
  std::uint64_t offset = segment.offset;
  std::uint64_t remaining = segment.length;
  while (remaining > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 1u << 30));
    const auto result =
        platform::sendFile(socket.native_handle(), segment.file->fd(), offset, want);
    if (result.sent > 0) {
      offset += result.sent;
      remaining -= result.sent;
      co_await budget.spend(result.sent);
      continue;
    }
    if (result.socketFull) {
      budget.reset();
      if (!co_await pending.clientTookMore(socket)) co_return false;
      continue;
    }
    // A write error, or the file is shorter than the reply promised.
    co_return false;
  }
  co_return true;
}

// Sends a generated part piece by piece, holding one piece at a time.
awaitable<bool> sendSource(tcp::socket& socket, http::BodySource& source, PendingText& pending,
                           TurnBudget& budget) {
  if (!co_await pending.flush(socket, budget)) co_return false;
  const std::uint64_t promised = source.size();
  std::uint64_t sent = 0;
  std::string piece;
  while (true) {
    piece.clear();
    if (!source.nextPiece(piece)) break;
    sent += piece.size();
    // The reply's length is already on the wire: a source that gives more
    // than it promised cannot be sent.
    if (sent > promised) co_return false;
    pending.add(piece);
    if (!co_await pending.flush(socket, budget)) co_return false;
    // Making a piece costs about as much again as sending it.
    co_await budget.spend(piece.size());
  }
  co_return sent == promised;
}

}  // namespace

awaitable<bool> writeReply(tcp::socket& socket, const http::ReplyHead& head,
                           const http::Response& response, const ReplyProgress& progress) {
  TurnBudget budget;
  PendingText pending(progress);
  pending.add(head.text);
  if (head.sendBody) {
    for (const auto& part : response.body()) {
      const bool sent = co_await std::visit(
          Overloaded{
              [&](const std::string& text) { return gatherText(socket, text, pending, budget); },
              [&](const http::FileSegment& segment) {
                return sendFileSegment(socket, segment, pending, budget);
              },
              [&](const std::shared_ptr<http::BodySource>& source) {
                return sendSource(socket, *source, pending, budget);
              },
          },
          part);
      if (!sent) co_return false;
    }
  }
  co_return co_await pending.flush(socket, budget);
}

}  // namespace varnel::server
