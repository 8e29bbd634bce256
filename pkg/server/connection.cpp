#include "pkg/server/connection.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <exception>
#include <span>
#include <string>

#include "pkg/platform/send_file.hpp"
#include "pkg/server/connection_registry.hpp"
#include "pkg/server/http_date.hpp"
#include "pkg/server/log.hpp"
#include "pkg/server/panic_trace.hpp"
#include "pkg/server/peer_address.hpp"
#include "pkg/server/reply_head.hpp"
#include "pkg/server/request_parser.hpp"
#include "pkg/server/turn_budget.hpp"

namespace varnel::server {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::awaitable;
using asio::ip::tcp;

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// A handler leaves the body unread; this much of it is skipped to keep the
// connection, more closes it instead.
constexpr std::uint64_t kMaxBodyToSkip = 256 * 1024;
// Largest single read from the socket.
constexpr std::size_t kReadChunk = 64 * 1024;
// Unparsed bytes a connection may hold: a whole head and one read past it.
constexpr std::size_t kMaxBufferedBytes = kMaxHeaderBytes + kReadChunk;
// Buffer kept by an idle connection; a bigger one, grown for a large request,
// is given back once the request is done.
constexpr std::size_t kIdleBufferBytes = 1024;
constexpr std::size_t kPanicTraceLimit = 65536;

// What a connection does once a request has been dealt with.
enum class Next {
  kNextRequest,
  // The client is gone, or the connection cannot be used any more.
  kClose,
  // The last reply is out but the client may still be sending: closing with
  // unread data makes the kernel reset the connection, which can destroy the
  // reply before the client has read it (RFC 9112 section 9.6).
  kCloseAfterDraining,
};

// Logs a failure that ended a connection, with a stack trace of where it was
// caught.
void logPanic(const std::string& remote, std::string_view what) {
  std::string line = "http: panic serving " + remote + ": ";
  line.append(what).push_back('\n');
  line.append(currentStackTrace(kPanicTraceLimit));
  // logLine ends the line itself.
  if (line.back() == '\n') line.pop_back();
  logLine(line);
}

// Reads from the socket into buffer; false when the connection ended.
awaitable<bool> readMore(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                         ConnectionTicket& ticket) {
  const std::size_t room = boost::beast::read_size(buffer, kReadChunk);
  if (room == 0) co_return false;
  const auto space = buffer.prepare(room);
  // The buffer or the request's fields may have grown.
  ticket.recount();
  auto [ec, n] = co_await socket.async_read_some(space, kAsTuple);
  if (ec) co_return false;
  ticket.bytesArrived();
  buffer.commit(n);
  co_return true;
}

std::string_view unparsed(const boost::beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// An empty line before a request line is to be ignored (RFC 9112 section
// 2.2); some clients send one after a request body.
void skipLeadingNewlines(boost::beast::flat_buffer& buffer) {
  const std::string_view bytes = unparsed(buffer);
  const std::size_t n = std::min(bytes.find_first_not_of("\r\n"), bytes.size());
  buffer.consume(n);
}

// How reading a request head ended.
struct HeadOutcome {
  bool clientGone = false;
  std::optional<Rejection> rejection;  // set: the server answers it itself
};

awaitable<HeadOutcome> readHead(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                RequestParser& parser, ConnectionTicket& ticket) {
  parser.eager(false);
  while (true) {
    if (!parser.got_some()) skipLeadingNewlines(buffer);
    if (buffer.size() > 0) {
      boost::beast::error_code ec;
      buffer.consume(parser.putHead(buffer.data(), ec));
      if (!ec && parser.is_header_done()) co_return HeadOutcome{};
      if (ec && ec != http::error::need_more) {
        const auto rejection = rejectionForParseError(ec);
        co_return HeadOutcome{!rejection, rejection};
      }
    }
    // The client left mid-request or the connection broke: nothing is owed.
    if (!co_await readMore(socket, buffer, ticket)) co_return HeadOutcome{true, std::nullopt};
  }
}

// Runs the handler. An exception escaping it is logged with a stack trace
// and ends the connection; the service goes on.
bool callHandler(const RequestHandler& handler, const Request& request, Response& response) {
  try {
    handler(request, response);
    return true;
  } catch (const std::exception& failure) {
    logPanic(request.remoteAddress, failure.what());
  } catch (...) {
    logPanic(request.remoteAddress, "unknown exception");
  }
  return false;
}

// Sends the part of a file, waiting whenever the socket is full so that a
// slow client holds up nobody else.
awaitable<bool> sendFileSegment(tcp::socket& socket, const FileSegment& segment,
                                TurnBudget& budget) {
  std::uint64_t offset = segment.offset;
  std::uint64_t remaining = segment.length;
  while (remaining > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 1u << 30));
    const auto result =
        platform::sendFile(socket.native_handle(), segment.file->fd(), offset, want);
    if (result.sent > 0) {
      offset += result.sent;
      remaining -= result.sent;
      if (budget.spend(result.sent))
        co_await asio::post(socket.get_executor(), asio::use_awaitable);
      continue;
    }
    if (result.error == EINTR) continue;
    if (result.error == EAGAIN || result.error == EWOULDBLOCK) {
      budget.reset();
      auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, kAsTuple);
      if (ec) co_return false;
      continue;
    }
    // A write error, or the file is shorter than the reply promised.
    co_return false;
  }
  co_return true;
}

// Text waiting to be written, gathered into as few writes as possible.
class PendingText {
 public:
  [[nodiscard]] bool full() const { return count_ == buffers_.size(); }
  void add(std::string_view text) { buffers_[count_++] = asio::buffer(text); }

  // Writes everything added and empties the list. The socket is
  // non-blocking: usually the kernel takes everything at once and the reply
  // needs no trip through the event loop; what it does not take is written
  // asynchronously. When file data follows, the kernel is told to hold a
  // short head back for it, so head and body share their first segment.
  awaitable<bool> flush(tcp::socket& socket, TurnBudget& budget, bool fileDataFollows = false) {
    if (count_ == 0) co_return true;
    const std::span<asio::const_buffer> buffers(buffers_.data(), count_);
    count_ = 0;
    boost::system::error_code ec;
    const int flags = fileDataFollows ? platform::moreDataFollowsFlag() : 0;
    std::size_t written = socket.send(buffers, flags, ec);
    if (ec && ec != asio::error::would_block) co_return false;
    if (budget.spend(written)) co_await asio::post(socket.get_executor(), asio::use_awaitable);
    std::size_t first = 0;
    while (first < buffers.size() && written >= buffers[first].size()) {
      written -= buffers[first].size();
      ++first;
    }
    if (first == buffers.size()) co_return true;
    buffers[first] += written;
    budget.reset();
    auto [writeError, n] = co_await asio::async_write(socket, buffers.subspan(first), kAsTuple);
    co_return !writeError;
  }

 private:
  std::array<asio::const_buffer, 16> buffers_;
  std::size_t count_ = 0;
};

// Sends a generated part piece by piece, holding one piece at a time.
awaitable<bool> sendSource(tcp::socket& socket, BodySource& source, TurnBudget& budget) {
  const std::uint64_t promised = source.size();
  std::uint64_t sent = 0;
  std::string piece;
  PendingText pending;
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
    if (budget.spend(piece.size())) co_await asio::post(socket.get_executor(), asio::use_awaitable);
  }
  co_return sent == promised;
}

// Writes the head and the body: text parts gathered with the head, file and
// generated parts streamed in between.
awaitable<bool> writeReply(tcp::socket& socket, const ReplyHead& head, const Response& response) {
  TurnBudget budget;
  PendingText pending;
  pending.add(head.text);
  if (head.sendBody) {
    for (const auto& part : response.body()) {
      if (const auto* text = std::get_if<std::string>(&part)) {
        if (pending.full() && !co_await pending.flush(socket, budget)) co_return false;
        pending.add(*text);
        continue;
      }
      if (const auto* segment = std::get_if<FileSegment>(&part)) {
        if (!co_await pending.flush(socket, budget, true)) co_return false;
        if (!co_await sendFileSegment(socket, *segment, budget)) co_return false;
        continue;
      }
      if (!co_await pending.flush(socket, budget)) co_return false;
      if (!co_await sendSource(socket, *std::get<std::shared_ptr<BodySource>>(part), budget)) {
        co_return false;
      }
    }
  }
  co_return co_await pending.flush(socket, budget);
}

// Skips what is left of the request body so that the next request can be
// read, holding no more of it than an unfinished chunk line.
awaitable<Next> discardBody(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                            RequestParser& parser, ConnectionTicket& ticket) {
  parser.eager(true);
  while (!parser.is_done()) {
    if (buffer.size() > 0) {
      boost::beast::error_code ec;
      buffer.consume(parser.put(buffer.data(), ec));
      if (ec && ec != http::error::need_more) co_return Next::kCloseAfterDraining;
      if (parser.bodyBytesSeen() > kMaxBodyToSkip) co_return Next::kCloseAfterDraining;
      if (parser.is_done()) break;
      if (unfinishedBodyLineTooLong(unparsed(buffer))) co_return Next::kCloseAfterDraining;
    }
    if (!co_await readMore(socket, buffer, ticket)) co_return Next::kClose;
  }
  co_return Next::kNextRequest;
}

// Reads one request, answers it and skips its body.
awaitable<Next> serveRequest(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                             const RequestHandler& handler, const std::string& remote,
                             ConnectionTicket& ticket) {
  Request request;
  RequestParser parser(request);
  const ConnectionTicket::RequestScope counted(ticket, request);
  const HeadOutcome head = co_await readHead(socket, buffer, parser, ticket);
  if (head.clientGone) co_return Next::kClose;
  if (const auto rejection = head.rejection ? head.rejection : checkRequestHead(request)) {
    const std::string reply = rejectionReply(*rejection);
    auto [writeError, n] = co_await asio::async_write(socket, asio::buffer(reply), kAsTuple);
    co_return writeError ? Next::kClose : Next::kCloseAfterDraining;
  }
  // A large head's buffer is not kept while the reply is made and sent.
  if (buffer.capacity() > kReadChunk) buffer.shrink_to_fit();

  request.remoteAddress = remote;
  const auto contentLength = parser.content_length();
  const bool bodyFollows = parser.chunked() || (contentLength && *contentLength > 0);
  const Expectation expectation = expectationOf(request);

  ReplyContext context;
  context.headRequest = request.isHead();
  context.version = request.version;
  // A client waiting for "100 Continue" holds its body back; the server never
  // asks for it, so the rest of the stream is unknown and the connection ends.
  context.lastRequest = !parser.keep_alive() ||
                        (contentLength && *contentLength > kMaxBodyToSkip) ||
                        (expectation == Expectation::kContinue && bodyFollows && !parser.is_done());

  Response response;
  if (expectation == Expectation::kUnknown) {
    response.status = kExpectationFailedStatus;
    context.lastRequest = true;
  } else if (!callHandler(handler, request, response)) {
    co_return Next::kClose;
  }

  const ReplyHead replyHead = finalizeReply(context, response, currentHttpDate());
  ticket.replyStarted(replyHead, response);
  if (!co_await writeReply(socket, replyHead, response)) co_return Next::kClose;
  ticket.replyDone();
  if (replyHead.endsConnection) {
    co_return parser.is_done() && buffer.size() == 0 ? Next::kClose : Next::kCloseAfterDraining;
  }
  if (parser.is_done()) co_return Next::kNextRequest;
  co_return co_await discardBody(socket, buffer, parser, ticket);
}

// Ends a connection, reading and dropping what the client still sends for a
// while first when asked to.
awaitable<void> closeConnection(tcp::socket& socket, bool drainFirst) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  if (drainFirst) {
    std::array<char, 2048> sink;
    std::uint64_t dropped = 0;
    while (dropped < kMaxBodyToSkip) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kAsTuple);
      if (ec) break;
      dropped += n;
    }
  }
  socket.close(ignored);
}

}  // namespace

awaitable<void> serveConnection(tcp::socket socket, const RequestHandler* handler,
                                std::shared_ptr<ConnectionRegistry> registry) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  const std::string remote = formatPeerAddress(peer);
  socket.non_blocking(true, ec);
  if (ec) co_return;
  Next next = Next::kClose;
  // Header and pipelined bytes. A connection waiting for its next request
  // holds no more than a small buffer for it.
  boost::beast::flat_buffer buffer(kMaxBufferedBytes);
  ConnectionTicket ticket(std::move(registry), socket, buffer);
  try {
    while (true) {
      if (buffer.size() == 0) {
        if (buffer.capacity() > kIdleBufferBytes) buffer.shrink_to_fit();
        ticket.recount();
        // A read rather than a readiness wait: Asio re-arms epoll for every
        // wait, but not for a read on a socket that is already registered.
        auto [readError, n] = co_await socket.async_read_some(
            buffer.prepare(boost::beast::read_size(buffer, kReadChunk)), kAsTuple);
        if (readError) break;
        ticket.bytesArrived();
        buffer.commit(n);
      }
      next = co_await serveRequest(socket, buffer, *handler, remote, ticket);
      if (next != Next::kNextRequest) break;
    }
  } catch (const std::exception& failure) {
    // Outside the handler: building or sending a reply failed, for instance
    // for want of memory.
    logPanic(remote, failure.what());
    next = Next::kClose;
  } catch (...) {
    logPanic(remote, "unknown exception");
    next = Next::kClose;
  }
  // Nothing more is kept from the client while it is drained.
  buffer.clear();
  buffer.shrink_to_fit();
  ticket.recount();
  co_await closeConnection(socket, next == Next::kCloseAfterDraining);
}

}  // namespace varnel::server
