#include "pkg/server/connection.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <exception>
#include <string>
#include <variant>

#include "pkg/base/log.hpp"
#include "pkg/http/http_date.hpp"
#include "pkg/http/late_reply.hpp"
#include "pkg/http/reply_head.hpp"
#include "pkg/http/request_parser.hpp"
#include "pkg/server/connection_registry.hpp"
#include "pkg/server/panic_trace.hpp"
#include "pkg/server/peer_address.hpp"
#include "pkg/server/reply_writer.hpp"

namespace varnel::server {

namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using asio::awaitable;
using asio::ip::tcp;

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// A handler leaves the body unread; this much of it is skipped to keep the
// connection, more closes it instead.
constexpr std::uint64_t kMaxBodyToSkip = 256 * 1024;
// Largest single read from the socket.
constexpr std::size_t kReadChunk = 64 * 1024;
// Unparsed bytes a connection may hold: a whole head and one read past it.
constexpr std::size_t kMaxBufferedBytes = http::kMaxHeaderBytes + kReadChunk;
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

// A request's head is in and parsed into the Request.
struct HeadReceived {};
// The client left mid-request or the connection broke: nothing is owed.
struct ClientGone {};
// How reading a request head ended: a request to answer, a rejection the
// server answers itself, or the client gone.
using HeadOutcome = std::variant<HeadReceived, http::Rejection, ClientGone>;

awaitable<HeadOutcome> readHead(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                http::RequestParser& parser, ConnectionTicket& ticket) {
  while (true) {
    if (buffer.size() > 0) {
      boost::system::error_code ec;
      buffer.consume(parser.putHead(buffer.data(), ec));
      if (!ec && parser.headDone()) co_return HeadReceived{};
      if (ec && ec != beast_http::error::need_more) {
        if (const auto rejection = http::rejectionForParseError(ec)) co_return *rejection;
        co_return ClientGone{};
      }
    }
    if (!co_await readMore(socket, buffer, ticket)) co_return ClientGone{};
  }
}

// Runs the handler. An exception escaping it is logged with a stack trace
// and ends the connection; the service goes on.
bool callHandler(const RequestHandler& handler, const http::Request& request,
                 http::Response& response) {
  try {
    handler(request, response);
    return true;
  } catch (const std::exception& failure) {
    logPanic(request.peer.text, failure.what());
  } catch (...) {
    logPanic(request.peer.text, "unknown exception");
  }
  return false;
}

// Waits, without holding the loop, until the handler finishes its late reply.
awaitable<void> waitForLateReply(http::LateReplyState& late) {
  asio::steady_timer wake(co_await asio::this_coro::executor,
                          asio::steady_timer::time_point::max());
  late.onFinish = [&wake] { wake.cancel(); };
  // The connection may end before the reply does (the loop stops): the
  // handler then finds no one to wake.
  struct Forget {
    http::LateReplyState& late;
    ~Forget() { late.onFinish = nullptr; }
  } forget{late};
  co_await wake.async_wait(kAsTuple);
}

// Skips what is left of the request body so that the next request can be
// read, holding no more of it than an unfinished chunk line.
awaitable<Next> discardBody(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                            http::RequestParser& parser, ConnectionTicket& ticket) {
  while (!parser.done()) {
    if (buffer.size() > 0) {
      boost::system::error_code ec;
      buffer.consume(parser.putBody(buffer.data(), ec));
      if (ec && ec != beast_http::error::need_more) co_return Next::kCloseAfterDraining;
      if (parser.bodyBytesSeen() > kMaxBodyToSkip) co_return Next::kCloseAfterDraining;
      if (parser.done()) break;
      if (http::unfinishedBodyLineTooLong(unparsed(buffer))) co_return Next::kCloseAfterDraining;
    }
    if (!co_await readMore(socket, buffer, ticket)) co_return Next::kClose;
  }
  co_return Next::kNextRequest;
}

// Answers a request whose head is in: the handler's reply, or 417 for an
// expectation the server cannot meet. Says how the connection goes on as far
// as the reply decides; kNextRequest leaves the body, if any, to be skipped.
awaitable<Next> respond(tcp::socket& socket, const boost::beast::flat_buffer& buffer,
                        const http::Request& request, const http::RequestParser& parser,
                        const RequestHandler& handler, ConnectionTicket& ticket) {
  const auto contentLength = parser.contentLength();
  const bool bodyFollows = parser.bodyFollows();
  const http::Expectation expectation = http::expectationOf(request);

  http::ReplyContext context;
  context.headRequest = request.isHead();
  context.version = request.version;
  // A client waiting for "100 Continue" holds its body back; the server never
  // asks for it, so the rest of the stream is unknown and the connection ends.
  context.lastRequest =
      !parser.keepAlive() || (contentLength && *contentLength > kMaxBodyToSkip) ||
      (expectation == http::Expectation::kContinue && bodyFollows && !parser.done());

  http::Response response;
  if (expectation == http::Expectation::kUnknown) {
    response.status = http::kExpectationFailedStatus;
    context.lastRequest = true;
  } else if (!callHandler(handler, request, response)) {
    co_return Next::kClose;
  } else if (auto late = response.takeLateReply()) {
    if (!late->finished) co_await waitForLateReply(*late);
    response = std::move(late->response);
  }

  const http::ReplyHead replyHead = http::finalizeReply(context, response, http::currentHttpDate());
  ticket.replyStarted(replyHead, response);
  if (!co_await writeReply(socket, replyHead, response)) co_return Next::kClose;
  ticket.replyDone();
  if (replyHead.endsConnection) {
    co_return parser.done() && buffer.size() == 0 ? Next::kClose : Next::kCloseAfterDraining;
  }
  co_return Next::kNextRequest;
}

// Reads one request, answers it and skips its body.
awaitable<Next> serveRequest(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                             const RequestHandler& handler, const http::Peer& peer,
                             ConnectionTicket& ticket) {
  http::Request request;
  http::RequestParser parser(request);
  const ConnectionTicket::RequestScope counted(ticket, request);
  const HeadOutcome head = co_await readHead(socket, buffer, parser, ticket);
  if (std::holds_alternative<ClientGone>(head)) co_return Next::kClose;
  const auto* parseRejection = std::get_if<http::Rejection>(&head);
  if (const auto rejection = parseRejection ? *parseRejection : http::checkRequestHead(request)) {
    const std::string reply = http::rejectionReply(*rejection);
    auto [writeError, n] = co_await asio::async_write(socket, asio::buffer(reply), kAsTuple);
    co_return writeError ? Next::kClose : Next::kCloseAfterDraining;
  }
  // A large head's buffer is not kept while the reply is made and sent.
  if (buffer.capacity() > kReadChunk) buffer.shrink_to_fit();
  request.peer = peer;

  const Next afterReply = co_await respond(socket, buffer, request, parser, handler, ticket);
  if (afterReply != Next::kNextRequest || parser.done()) co_return afterReply;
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
  const http::Peer client = peerOf(peer);
  const std::string& remote = client.text;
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
        // Nor is a call wasted: after a read that came back short, Asio waits
        // for readiness before it reads again (strace -c under wrk -c1: one
        // recvfrom per keep-alive request, as nginx makes).
        auto [readError, n] = co_await socket.async_read_some(
            buffer.prepare(boost::beast::read_size(buffer, kReadChunk)), kAsTuple);
        if (readError) break;
        ticket.bytesArrived();
        buffer.commit(n);
      }
      next = co_await serveRequest(socket, buffer, *handler, client, ticket);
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
