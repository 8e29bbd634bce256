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
  PendingText(const ReplyProgress& progress, bool sentBefore)
      : progress_(progress), sentBefore_(sentBefore) {}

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
      noteSent(written);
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
  static awaitable<bool> clientTookMore(tcp::socket& socket) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, kAsTuple);
    co_return !ec;
  }

  // Counts bytes the socket took for this reply. Once the kernel's buffer
  // has filled, the socket takes more only as the client reads what it
  // holds: each take past the first is the reply moving, whether the server
  // waited for room or not.
  void noteSent(std::uint64_t bytes) {
    if (bytes == 0) return;
    if (sentBefore_ && progress_) progress_();
    sentBefore_ = true;
  }

 private:
  std::array<asio::const_buffer, 16> buffers_;
  std::size_t count_ = 0;
  const ReplyProgress& progress_;
  bool sentBefore_;
};

// Adds a text part to those waiting, writing them first when the list is
// full.
awaitable<bool> gatherText(tcp::socket& socket, std::string_view text, PendingText& pending,
                           TurnBudget& budget) {
  bool written = true;
  if (pending.full()) written = co_await pending.flush(socket, budget);
  if (written) pending.add(text);
  co_return written;
}

// Sends the part of a file past its first skipped bytes, waiting whenever
// the socket is full so that a slow client holds up nobody else.
awaitable<bool> sendFileSegment(tcp::socket& socket, const http::FileSegment& segment,
                                std::uint64_t skipped, PendingText& pending, TurnBudget& budget) {
  if (!co_await pending.flush(socket, budget, true)) co_return false;
  std::uint64_t offset = segment.offset + skipped;
  std::uint64_t remaining = segment.length - skipped;
  while (remaining > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 1u << 30));
    const auto result =
        platform::sendFile(socket.native_handle(), segment.file->fd(), offset, want);
    if (result.sent > 0) {
      pending.noteSent(result.sent);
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

// The text of part of a reply, null for a file segment or a generated part.
const std::string* textPart(const http::ReplyHead& head, const http::Response& response,
                            std::size_t part) {
  return part == 0 ? &head.text : std::get_if<std::string>(&response.body()[part - 1]);
}

std::size_t partCount(const http::ReplyHead& head, const http::Response& response) {
  return 1 + (head.sendBody ? response.body().size() : 0);
}

}  // namespace

WrittenAtOnce writeReplyAtOnce(tcp::socket& socket, const http::ReplyHead& head,
                               const http::Response& response, ReplyCursor& cursor,
                               const ReplyProgress& progress) {
  const std::size_t parts = partCount(head, response);
  const auto took = [&](std::uint64_t bytes) {
    if (bytes == 0) return;
    if (cursor.sent > 0 && progress) progress();
    cursor.sent += bytes;
    cursor.turnUnits += bytes + TurnBudget::kUnitsPerStep;
  };
  while (cursor.part < parts) {
    if (cursor.turnUnits >= TurnBudget::kUnitsPerTurn) return WrittenAtOnce::kUnfinished;
    std::array<asio::const_buffer, 16> buffers;
    std::size_t count = 0;
    std::size_t next = cursor.part;
    for (; next < parts && count < buffers.size(); ++next) {
      const std::string* text = textPart(head, response, next);
      if (!text) break;
      buffers[count++] =
          asio::buffer(*text) + static_cast<std::size_t>(next == cursor.part ? cursor.offset : 0);
    }
    if (count > 0) {
      const bool fileDataFollows =
          next < parts && std::holds_alternative<http::FileSegment>(response.body()[next - 1]);
      boost::system::error_code ec;
      std::size_t written = socket.send(std::span<asio::const_buffer>(buffers.data(), count),
                                        fileDataFollows ? platform::moreDataFollowsFlag() : 0, ec);
      if (ec && ec != asio::error::would_block) return WrittenAtOnce::kFailed;
      took(written);
      for (std::size_t i = 0; i < count; ++i) {
        if (written < buffers[i].size()) {
          cursor.offset += written;
          return WrittenAtOnce::kUnfinished;
        }
        written -= buffers[i].size();
        ++cursor.part;
        cursor.offset = 0;
      }
      continue;
    }
    const auto* segment = std::get_if<http::FileSegment>(&response.body()[cursor.part - 1]);
    if (!segment) return WrittenAtOnce::kUnfinished;
    if (cursor.offset == segment->length) {
      ++cursor.part;
      cursor.offset = 0;
      continue;
    }
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(segment->length - cursor.offset, 1u << 30));
    const auto result = platform::sendFile(socket.native_handle(), segment->file->fd(),
                                           segment->offset + cursor.offset, want);
    if (result.sent > 0) {
      took(result.sent);
      cursor.offset += result.sent;
      continue;
    }
    if (result.socketFull) return WrittenAtOnce::kUnfinished;
    return WrittenAtOnce::kFailed;
  }
  return WrittenAtOnce::kDone;
}

awaitable<bool> writeReply(tcp::socket& socket, const http::ReplyHead& head,
                           const http::Response& response, const ReplyProgress& progress,
                           ReplyCursor from) {
  TurnBudget budget;
  // Work done at once before counts in this turn.
  if (from.turnUnits > 0) co_await budget.spend(from.turnUnits);
  PendingText pending(progress, from.sent > 0);
  if (from.part == 0) pending.add(std::string_view(head.text).substr(from.offset));
  const std::size_t parts = partCount(head, response);
  for (std::size_t part = std::max<std::size_t>(from.part, 1); part < parts; ++part) {
    const std::uint64_t offset = part == from.part ? from.offset : 0;
    const bool sent = co_await std::visit(
        Overloaded{
            [&](const std::string& text) {
              return gatherText(socket, std::string_view(text).substr(offset), pending, budget);
            },
            [&](const http::FileSegment& segment) {
              return sendFileSegment(socket, segment, offset, pending, budget);
            },
            // Taken whole by the coroutine: writing at once stops before one.
            [&](const std::shared_ptr<http::BodySource>& source) {
              return sendSource(socket, *source, pending, budget);
            },
        },
        response.body()[part - 1]);
    if (!sent) co_return false;
  }
  co_return co_await pending.flush(socket, budget);
}

}  // namespace varnel::server
