#include "pkg/server/connection.hpp"

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <exception>
#include <string>
#include <variant>

#include "pkg/base/log.hpp"
#include "pkg/http/http_date.hpp"
#include "pkg/http/late_reply.hpp"
#include "pkg/platform/send_queue.hpp"
#include "pkg/server/as_tuple.hpp"
#include "pkg/server/connection_registry.hpp"
#include "pkg/server/live_reply.hpp"
#include "pkg/server/panic_trace.hpp"
#include "pkg/server/peer_address.hpp"
#include "pkg/server/reply_writer.hpp"

namespace varnel::server {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;

namespace {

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
// An IPv6 address in brackets with its port, as text.
constexpr std::size_t kPeerTextBytes = 64;
constexpr std::size_t kPanicTraceLimit = 65536;
// The kernel's send buffer for a live reply (doubled by Linux for its own
// bookkeeping, socket(7)).
constexpr int kLiveSendBufferBytes = 16 * 1024;
// Beyond the Connection itself: the coroutine frames of serve, serveRequest,
// readHead and readMore, the pending read, the reactor's state for the
// socket, the registry's entries and the allocator's headers on each, as
// measured with 10,000 idle connections.
constexpr std::uint64_t kFramesAndBookkeepingBytes = 2048;

// Logs a failure that ended a connection, with a stack trace of where it was
// caught.
void logPanic(const std::string& peer, std::string_view what) {
  std::string line = "http: panic serving " + peer + ": ";
  line.append(what).push_back('\n');
  line.append(currentStackTrace(kPanicTraceLimit));
  // logLine ends the line itself.
  if (line.back() == '\n') line.pop_back();
  logLine(line);
}

std::string_view unparsed(const boost::beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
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

}  // namespace

awaitable<void> serveConnection(tcp::socket socket, const RequestHandler* handler,
                                std::shared_ptr<ConnectionRegistry> registry) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  socket.non_blocking(true, ec);
  if (ec) co_return;
  Connection connection(std::move(socket), peerOf(peer), std::move(registry));
  co_await connection.serve(*handler);
}

Connection::Connection(tcp::socket socket, http::Peer peer,
                       std::shared_ptr<ConnectionRegistry> registry)
    : socket_(std::move(socket)),
      peer_(std::move(peer)),
      buffer_(kMaxBufferedBytes),
      registry_(std::move(registry)),
      id_(registry_->enter(*this)) {}

Connection::~Connection() { registry_->leave(id_); }

std::uint64_t Connection::restingBytes() { return sizeof(Connection) + kFramesAndBookkeepingBytes; }

std::uint64_t Connection::idleBytes() { return restingBytes() + kIdleBufferBytes + kPeerTextBytes; }

std::uint64_t Connection::heldBytes() const {
  std::uint64_t bytes =
      restingBytes() + buffer_.capacity() + request_.heldBytes() + peer_.text.capacity();
  if (reply_) bytes += reply_->heldBytes();
  return bytes;
}

void Connection::stop(StopMode mode) {
  boost::system::error_code ignored;
  if (mode == StopMode::kAbortive) {
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  }
  socket_.close(ignored);
}

bool Connection::clientTookBytes() {
  if (!reply_) return false;
  // The queue grows only as the server writes, which it does only once the
  // client has taken some: smaller than last time, it has taken more since.
  const auto queued = platform::sendQueueBytes(socket_.native_handle());
  const bool took = queued && sendQueueSeen_ && *queued < *sendQueueSeen_;
  sendQueueSeen_ = queued;
  return took;
}

void Connection::account() {
  // A keep-alive request reports the same few sizes again and again; the
  // registry acts only on a change.
  const std::uint64_t bytes = heldBytes();
  if (bytes == reportedBytes_) return;
  reportedBytes_ = bytes;
  registry_->hold(id_, bytes);
}

awaitable<void> Connection::serve(const RequestHandler& handler) {
  Next next = Next::kClose;
  try {
    while (true) {
      if (buffer_.size() == 0) {
        if (buffer_.capacity() > kIdleBufferBytes) buffer_.shrink_to_fit();
        account();
        // A read rather than a readiness wait: Asio re-arms epoll for every
        // wait, but not for a read on a socket that is already registered.
        // Nor is a call wasted: after a read that came back short, Asio waits
        // for readiness before it reads again (strace -c under wrk -c1: one
        // recvfrom per keep-alive request, as nginx makes).
        auto [readError, n] = co_await socket_.async_read_some(
            buffer_.prepare(boost::beast::read_size(buffer_, kReadChunk)), kAsTuple);
        if (readError) break;
        registry_->progressed(id_);
        buffer_.commit(n);
      }
      next = co_await serveRequest(handler);
      if (next != Next::kNextRequest) break;
    }
  } catch (const std::exception& failure) {
    // Outside the handler: building or sending a reply failed, for instance
    // for want of memory.
    logPanic(peer_.text, failure.what());
    next = Next::kClose;
  } catch (...) {
    logPanic(peer_.text, "unknown exception");
    next = Next::kClose;
  }
  // Nothing more is kept from the client while it is drained.
  reply_.reset();
  parser_.reset();
  request_ = {};
  buffer_.clear();
  buffer_.shrink_to_fit();
  account();
  co_await close(next == Next::kCloseAfterDraining);
}

// Reads one request, answers it and skips its body. The request and its
// parser are kept from its first byte to its last.
awaitable<Connection::Next> Connection::serveRequest(const RequestHandler& handler) {
  // request_ is empty: the last request's end emptied it.
  parser_.emplace(request_);
  const HeadOutcome head = co_await readHead();
  Next next = Next::kClose;
  if (const auto* rejection = std::get_if<http::Rejection>(&head)) {
    next = co_await reject(*rejection);
  } else if (std::holds_alternative<HeadReceived>(head)) {
    if (const auto rejection = http::checkRequestHead(request_)) {
      next = co_await reject(*rejection);
    } else {
      // A large head's buffer is not kept while the reply is made and sent.
      if (buffer_.capacity() > kReadChunk) buffer_.shrink_to_fit();
      request_.peer = &peer_;
      next = co_await respond(handler);
      if (next == Next::kNextRequest && !parser_->done()) next = co_await skipBody();
    }
  }
  parser_.reset();
  request_ = {};
  co_return next;
}

awaitable<Connection::HeadOutcome> Connection::readHead() {
  while (true) {
    if (buffer_.size() > 0) {
      const http::ParseStep step = parser_->putHead(buffer_.data());
      buffer_.consume(step.used);
      if (step.state == http::ParseStep::State::kDone) co_return HeadReceived{};
      if (step.state == http::ParseStep::State::kFailed) co_return step.rejection;
    }
    if (!co_await readMore()) co_return ClientGone{};
  }
}

// Answers a request the server refuses itself, and ends the connection.
awaitable<Connection::Next> Connection::reject(http::Rejection rejection) {
  const std::string reply = http::rejectionReply(rejection);
  auto [writeError, n] = co_await asio::async_write(socket_, asio::buffer(reply), kAsTuple);
  co_return writeError ? Next::kClose : Next::kCloseAfterDraining;
}

// Runs the handler. An exception escaping it is logged with a stack trace
// and ends the connection; the service goes on.
bool Connection::callHandler(const RequestHandler& handler, http::Response& response) {
  try {
    handler(request_, response);
    return true;
  } catch (const std::exception& failure) {
    logPanic(peer_.text, failure.what());
  } catch (...) {
    logPanic(peer_.text, "unknown exception");
  }
  return false;
}

// Where a request whose head is in becomes a reply: the handler's, or 417
// for an expectation the server cannot meet. Says how the connection goes on
// as far as the reply decides; kNextRequest leaves the body, if any, to be
// skipped.
awaitable<Connection::Next> Connection::respond(const RequestHandler& handler) {
  const http::Expectation expectation = http::expectationOf(request_);
  http::ReplyContext context = replyContext(expectation);
  http::Response response;
  if (expectation == http::Expectation::kUnknown) {
    response.status = http::kExpectationFailedStatus;
    context.lastRequest = true;
  } else if (!callHandler(handler, response)) {
    co_return Next::kClose;
  } else if (auto late = response.takeLateReply()) {
    if (!late->finished) co_await waitForLateReply(*late);
    response = std::move(late->response);
  }
  co_return co_await sendReply(context, std::move(response));
}

http::ReplyContext Connection::replyContext(http::Expectation expectation) const {
  const auto contentLength = parser_->contentLength();
  http::ReplyContext context;
  context.headRequest = request_.isHead();
  context.version = request_.version;
  // A client waiting for "100 Continue" holds its body back; the server never
  // asks for it, so the rest of the stream is unknown and the connection ends.
  context.lastRequest =
      !parser_->keepAlive() || (contentLength && *contentLength > kMaxBodyToSkip) ||
      (expectation == http::Expectation::kContinue && parser_->bodyFollows() && !parser_->done());
  return context;
}

awaitable<Connection::Next> Connection::sendReply(const http::ReplyContext& context,
                                                  http::Response response) {
  http::ReplyHead head = http::finalizeReply(context, response, http::currentHttpDate());
  reply_.emplace(OutgoingReply{std::move(head), std::move(response)});
  sendQueueSeen_.reset();
  // The reply says all the request asked: its fields are not kept while the
  // client takes the reply, however slowly.
  request_ = {};
  registry_->setReplying(id_, true);
  account();
  const bool sent = co_await writeReply(socket_, reply_->head, reply_->response,
                                        [this] { registry_->progressed(id_); });
  if (sent && reply_->response.live && reply_->head.sendBody) {
    co_await streamLiveBody(*reply_->response.live);
    reply_.reset();
    co_return Next::kClose;
  }
  const bool endsConnection = reply_->head.endsConnection;
  reply_.reset();
  if (!sent) co_return Next::kClose;
  // Reported while still replying: a reply just taken whole has moved, and
  // its connection is no stalled holder for a victim search this report
  // might start.
  account();
  registry_->setReplying(id_, false);
  if (endsConnection) {
    co_return parser_->done() && buffer_.size() == 0 ? Next::kClose : Next::kCloseAfterDraining;
  }
  co_return Next::kNextRequest;
}

// Sends a live body until its source or the client ends it. While it waits
// for its source the connection is as idle as one between requests: no
// progress, so it may give way when descriptors run short.
awaitable<void> Connection::streamLiveBody(http::LiveBody& body) {
  // A stream needs little room in the kernel: what a reader leaves unread
  // then stays in the service's account, where it is bounded.
  boost::system::error_code ignored;
  socket_.set_option(asio::socket_base::send_buffer_size(kLiveSendBufferBytes), ignored);
  const LiveEnd end = co_await sendLiveBody(
      socket_, body, [this](bool waiting, const std::vector<http::LiveChunk>& writing) {
        reportLive(waiting, writing);
      });
  // A stream its source gave up on, for a client that stopped taking it:
  // what the kernel still holds for that client goes with a reset.
  if (end == LiveEnd::kEndedBySourceUntaken) {
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  }
}

void Connection::reportLive(bool waiting, const std::vector<http::LiveChunk>& writing) {
  registry_->setReplying(id_, !waiting);
  if (!waiting) registry_->progressed(id_);
  // Every reader is sent the same event from the same memory: it counts once,
  // whatever the number of readers.
  if (!writing.empty() || !liveChunks_.empty()) {
    liveChunks_ = writing;
    livePieces_.clear();
    for (const auto& chunk : liveChunks_) {
      livePieces_.push_back(SharedPiece{chunk.get(), chunk->capacity()});
    }
    registry_->holdShared(id_, livePieces_);
  }
  account();
}

// Skips what is left of the request body so that the next request can be
// read, holding no more of it than an unfinished chunk line.
awaitable<Connection::Next> Connection::skipBody() {
  while (!parser_->done()) {
    if (buffer_.size() > 0) {
      const http::ParseStep step = parser_->putBody(buffer_.data());
      buffer_.consume(step.used);
      if (step.state == http::ParseStep::State::kFailed) co_return Next::kCloseAfterDraining;
      if (parser_->bodyBytesSeen() > kMaxBodyToSkip) co_return Next::kCloseAfterDraining;
      if (step.state == http::ParseStep::State::kDone) break;
      if (http::unfinishedBodyLineTooLong(unparsed(buffer_))) co_return Next::kCloseAfterDraining;
    }
    if (!co_await readMore()) co_return Next::kClose;
  }
  co_return Next::kNextRequest;
}

awaitable<bool> Connection::readMore() {
  const std::size_t room = boost::beast::read_size(buffer_, kReadChunk);
  if (room == 0) co_return false;
  const auto space = buffer_.prepare(room);
  // The buffer or the request's fields may have grown.
  account();
  auto [ec, n] = co_await socket_.async_read_some(space, kAsTuple);
  if (ec) co_return false;
  registry_->progressed(id_);
  buffer_.commit(n);
  co_return true;
}

// Ends the connection, reading and dropping what the client still sends for
// a while first when asked to.
awaitable<void> Connection::close(bool drainFirst) {
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  if (drainFirst) {
    std::array<char, 2048> sink;
    std::uint64_t dropped = 0;
    while (dropped < kMaxBodyToSkip) {
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(sink), kAsTuple);
      if (ec) break;
      dropped += n;
    }
  }
  socket_.close(ignored);
}

}  // namespace varnel::server
