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
#include "pkg/server/http_date.hpp"
#include "pkg/server/log.hpp"
#include "pkg/server/panic_trace.hpp"
#include "pkg/server/peer_address.hpp"
#include "pkg/server/reply_head.hpp"
#include "pkg/server/request_parser.hpp"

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
// Buffer kept by an idle connection; a bigger one, grown for a large request,
// is given back once the request is done.
constexpr std::size_t kIdleBufferBytes = 1024;
// Bytes streamed from a file before other connections get a turn, for a
// client that reads as fast as the server sends.
constexpr std::uint64_t kFileBytesPerTurn = 4 * 1024 * 1024;
constexpr std::size_t kPanicTraceLimit = 65536;

enum class Outcome { kKeepAlive, kClose };

// Reads from the socket into buffer; false when the connection ended.
awaitable<bool> readMore(tcp::socket& socket, boost::beast::flat_buffer& buffer) {
  const std::size_t room = boost::beast::read_size(buffer, kReadChunk);
  if (room == 0) co_return false;
  auto [ec, n] = co_await socket.async_read_some(buffer.prepare(room), kAsTuple);
  if (ec) co_return false;
  buffer.commit(n);
  co_return true;
}

// An empty line before a request line is to be ignored (RFC 9112 section
// 2.2); some clients send one after a request body.
void skipLeadingNewlines(boost::beast::flat_buffer& buffer) {
  const auto* data = static_cast<const char*>(buffer.data().data());
  std::size_t n = 0;
  while (n < buffer.size() && (data[n] == '\r' || data[n] == '\n')) ++n;
  buffer.consume(n);
}

// Runs the handler. An exception escaping it is logged with a stack trace
// and ends the connection; the service goes on.
bool callHandler(const RequestHandler& handler, const Request& request, Response& response) {
  std::string what;
  try {
    handler(request, response);
    return true;
  } catch (const std::exception& failure) {
    what = failure.what();
  } catch (...) {
    what = "unknown exception";
  }
  std::string line = "http: panic serving " + request.remoteAddress + ": " + what + "\n";
  line.append(currentStackTrace(kPanicTraceLimit));
  // logLine ends the line itself.
  if (line.back() == '\n') line.pop_back();
  logLine(line);
  return false;
}

// Sends the part of a file, waiting whenever the socket is full so that a
// slow client holds up nobody else.
awaitable<bool> sendFileSegment(tcp::socket& socket, const FileSegment& segment) {
  std::uint64_t offset = segment.offset;
  std::uint64_t remaining = segment.length;
  std::uint64_t sinceTurn = 0;
  if (!socket.native_non_blocking()) {
    boost::system::error_code ec;
    socket.native_non_blocking(true, ec);
    if (ec) co_return false;
  }
  while (remaining > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 1u << 30));
    const auto result =
        platform::sendFile(socket.native_handle(), segment.file->fd(), offset, want);
    if (result.sent > 0) {
      offset += result.sent;
      remaining -= result.sent;
      sinceTurn += result.sent;
      if (sinceTurn >= kFileBytesPerTurn && remaining > 0) {
        sinceTurn = 0;
        co_await asio::post(socket.get_executor(), asio::use_awaitable);
      }
      continue;
    }
    if (result.error == EINTR) continue;
    if (result.error == EAGAIN || result.error == EWOULDBLOCK) {
      sinceTurn = 0;
      auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, kAsTuple);
      if (ec) co_return false;
      continue;
    }
    // A write error, or the file is shorter than the reply promised.
    co_return false;
  }
  co_return true;
}

using PendingBuffers = std::array<asio::const_buffer, 16>;

// Writes the first count buffers in one gathered write and empties the list.
// The socket is non-blocking: usually the kernel takes everything at once and
// the reply needs no trip through the event loop; what it does not take is
// written asynchronously. When file data follows, the kernel is told to hold
// a short head back for it, so head and body share their first segment.
awaitable<bool> writePending(tcp::socket& socket, PendingBuffers& pending, std::size_t& count,
                             bool fileDataFollows = false) {
  if (count == 0) co_return true;
  const std::span<asio::const_buffer> buffers(pending.data(), count);
  count = 0;
  boost::system::error_code ec;
  const int flags = fileDataFollows ? platform::moreDataFollowsFlag() : 0;
  std::size_t written = socket.send(buffers, flags, ec);
  if (ec && ec != asio::error::would_block) co_return false;
  std::size_t first = 0;
  while (first < buffers.size() && written >= buffers[first].size()) {
    written -= buffers[first].size();
    ++first;
  }
  if (first == buffers.size()) co_return true;
  buffers[first] += written;
  auto [writeError, n] = co_await asio::async_write(socket, buffers.subspan(first), kAsTuple);
  co_return !writeError;
}

// Writes the head and the body: text parts gathered with the head into as
// few writes as possible, file parts streamed in between.
awaitable<bool> writeReply(tcp::socket& socket, const ReplyHead& head, const Response& response) {
  PendingBuffers pending;
  std::size_t count = 0;
  pending[count++] = asio::buffer(head.text);
  if (head.sendBody) {
    for (const auto& part : response.body()) {
      if (const auto* text = std::get_if<std::string>(&part)) {
        if (count == pending.size() && !co_await writePending(socket, pending, count)) {
          co_return false;
        }
        pending[count++] = asio::buffer(*text);
        continue;
      }
      if (!co_await writePending(socket, pending, count, true)) co_return false;
      if (!co_await sendFileSegment(socket, std::get<FileSegment>(part))) co_return false;
    }
  }
  co_return co_await writePending(socket, pending, count);
}

// Ends a connection after the last reply. When the client may still be
// sending, its data is read and dropped for a while first: closing with
// unread data makes the kernel reset the connection, which can destroy the
// reply before the client has read it (RFC 9112 section 9.6).
awaitable<void> closeGracefully(tcp::socket& socket, bool inputPending) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  if (inputPending) {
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

// Reads, answers and finishes one request.
awaitable<Outcome> serveRequest(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                const RequestHandler& handler, const std::string& remote) {
  Request request;
  RequestParser parser(request);
  parser.eager(false);

  boost::beast::error_code ec;
  while (true) {
    if (!parser.got_some()) skipLeadingNewlines(buffer);
    if (buffer.size() > 0) {
      buffer.consume(parser.put(buffer.data(), ec));
      if (!ec && parser.is_header_done()) break;
      if (ec && ec != http::error::need_more) break;
    }
    if (!co_await readMore(socket, buffer)) {
      // The client left mid-request or the connection broke: nothing is owed.
      // A buffer that is full means the header did not fit.
      if (boost::beast::read_size(buffer, kReadChunk) != 0) {
        socket.close(ec);
        co_return Outcome::kClose;
      }
      ec = http::error::header_limit;
      break;
    }
  }

  std::optional<Rejection> rejection;
  if (ec) {
    rejection = rejectionForParseError(ec);
    if (!rejection) {
      socket.close(ec);
      co_return Outcome::kClose;
    }
  } else {
    rejection = checkRequestHead(request);
  }
  if (rejection && *rejection != Rejection::kExpectationFailed) {
    const std::string reply = rejectionReply(*rejection);
    auto [writeError, n] = co_await asio::async_write(socket, asio::buffer(reply), kAsTuple);
    if (!writeError) co_await closeGracefully(socket, true);
    socket.close(ec);
    co_return Outcome::kClose;
  }

  request.remoteAddress = remote;
  const auto contentLength = parser.content_length();
  const bool bodyFollows = parser.chunked() || (contentLength && *contentLength > 0);
  const auto expect = request.headers.get("Expect");
  const bool expectsContinue = expect && equalsIgnoreCase(*expect, "100-continue");

  ReplyContext context;
  context.headRequest = request.isHead();
  context.version = request.version;
  context.keepAlive = parser.keep_alive();
  // A client waiting for "100 Continue" holds its body back; the server never
  // asks for it, so the rest of the stream is unknown and the connection ends.
  context.mustClose = (expectsContinue && bodyFollows && !parser.is_done()) ||
                      (contentLength && *contentLength > kMaxBodyToSkip);

  Response response;
  if (rejection) {
    response.status = kExpectationFailedStatus;
    response.closeConnection = true;
  } else if (!callHandler(handler, request, response)) {
    socket.close(ec);
    co_return Outcome::kClose;
  }

  const ReplyHead head = finalizeReply(context, response, currentHttpDate());
  if (!co_await writeReply(socket, head, response)) {
    socket.close(ec);
    co_return Outcome::kClose;
  }
  if (head.close) {
    co_await closeGracefully(socket, !parser.is_done() || buffer.size() > 0);
    co_return Outcome::kClose;
  }

  // Skip what is left of the body so that the next request can be read.
  parser.eager(true);
  while (!parser.is_done()) {
    if (buffer.size() > 0) {
      buffer.consume(parser.put(buffer.data(), ec));
      if (ec && ec != http::error::need_more) break;
      if (parser.bodyBytesSeen() > kMaxBodyToSkip) break;
      if (parser.is_done()) break;
    }
    if (!co_await readMore(socket, buffer)) {
      socket.close(ec);
      co_return Outcome::kClose;
    }
  }
  if (!parser.is_done()) {
    co_await closeGracefully(socket, true);
    co_return Outcome::kClose;
  }
  co_return Outcome::kKeepAlive;
}

}  // namespace

awaitable<void> serveConnection(tcp::socket socket, const RequestHandler* handler) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  const std::string remote = formatPeerAddress(peer);
  socket.non_blocking(true, ec);
  if (ec) co_return;
  // Header and pipelined bytes. A connection waiting for its next request
  // holds no more than a small buffer for it.
  boost::beast::flat_buffer buffer;
  while (true) {
    if (buffer.size() == 0) {
      if (buffer.capacity() > kIdleBufferBytes) buffer.shrink_to_fit();
      // A read rather than a readiness wait: Asio re-arms epoll for every
      // wait, but not for a read on a socket that is already registered.
      auto [readError, n] = co_await socket.async_read_some(
          buffer.prepare(boost::beast::read_size(buffer, kReadChunk)), kAsTuple);
      if (readError) co_return;
      buffer.commit(n);
    }
    if (co_await serveRequest(socket, buffer, *handler, remote) == Outcome::kClose) co_return;
  }
}

}  // namespace varnel::server
