#include "pkg/server/connection.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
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
// The first read of a request, into a new buffer: a browser's request head
// fits, as in nginx's client_header_buffer_size.
constexpr std::size_t kFirstReadBytes = 1024;
// Exchanges kept for connections to come: one suffices for requests served
// one after another, a few for a burst of wake-ups whose replies wait.
constexpr std::size_t kSpareExchanges = 4;
// Connections per thread in a reading wait: more than a load generator's or
// a proxy's usual pool of keep-alive connections, and at most some 480 KiB
// of exchanges.
constexpr std::size_t kReadingWaits = 256;
// An emptied request keeps its strings' capacities: a reading wait is for a
// request with short ones, a first read's worth.
constexpr std::uint64_t kReadingWaitRequestBytes = 256;
constexpr std::size_t kPanicTraceLimit = 65536;
// The kernel's send buffer for a live reply (doubled by Linux for its own
// bookkeeping, socket(7)).
constexpr int kLiveSendBufferBytes = 16 * 1024;
// What the service's RSS grows by per connection with 10,000 idle keep-alive
// connections open (bench/http_bench.sh's figure, 913 bytes on Linux
// x86-64 with glibc, rounded up): the Connection, its pending wait, the
// reactor's state for the socket and the registry's entries, with the
// allocator's headers on each.
constexpr std::uint64_t kRestingBytes = 960;
// Beyond the resting cost, the exchange and its buffer, while a request
// waits: the coroutine frames of the spawned request, serve, finishRequest,
// readHead and readMore, and the pending read. 10,000 connections each
// holding an unfinished head of two short lines grew the RSS by 4,225 bytes
// each, about 1,500 of them these; rounded up. A request served at once has
// no frames but is charged them for the moment it takes.
constexpr std::uint64_t kServingFramesBytes = 1536;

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

void serveConnection(tcp::socket socket, const RequestHandler* handler,
                     std::shared_ptr<ConnectionRegistry> registry) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;
  socket.non_blocking(true, ec);
  if (ec) return;
  Connection::awaitRequest(
      std::make_shared<Connection>(std::move(socket), peerOf(peer), *handler, std::move(registry)));
}

Connection::Connection(tcp::socket socket, http::Peer peer, const RequestHandler& handler,
                       std::shared_ptr<ConnectionRegistry> registry)
    : socket_(std::move(socket)),
      peer_(std::move(peer)),
      handler_(handler),
      registry_(std::move(registry)),
      id_(registry_->enter(*this)) {}

Connection::~Connection() {
  // Only the event loop's end destroys a connection with its read posted.
  readingWaits().remove(*this);
  registry_->leave(id_);
}

Connection::Exchange::Exchange() : buffer(kMaxBufferedBytes) {}

std::uint64_t Connection::Exchange::heldBytes() const {
  std::uint64_t bytes =
      sizeof(Exchange) + kServingFramesBytes + buffer.capacity() + request.heldBytes();
  if (reply) bytes += reply->heldBytes();
  return bytes;
}

std::uint64_t Connection::Exchange::waitingBytes() const {
  return sizeof(Exchange) + buffer.capacity() + request.heldBytes();
}

std::uint64_t Connection::readingWaitExchangeBytes() {
  return sizeof(Exchange) + kFirstReadBytes + kReadingWaitRequestBytes;
}

ReadingWaits& Connection::readingWaits() {
  thread_local ReadingWaits waits(kReadingWaits);
  return waits;
}

std::vector<std::unique_ptr<Connection::Exchange>>& Connection::spareExchanges() {
  thread_local std::vector<std::unique_ptr<Exchange>> spares;
  return spares;
}

std::unique_ptr<Connection::Exchange> Connection::takeExchange() {
  auto& spares = spareExchanges();
  if (spares.empty()) return std::make_unique<Exchange>();
  std::unique_ptr<Exchange> spare = std::move(spares.back());
  spares.pop_back();
  return spare;
}

void Connection::releaseExchange() {
  std::unique_ptr<Exchange> exchange = std::move(exchange_);
  auto& spares = spareExchanges();
  // Between requests the exchange holds nothing but its buffer, empty; one
  // grown for a large request is not kept.
  if (!exchange || spares.size() >= kSpareExchanges ||
      exchange->buffer.capacity() > kFirstReadBytes) {
    return;
  }
  exchange->sendQueueSeen.reset();
  spares.push_back(std::move(exchange));
}

std::uint64_t Connection::restingBytes() { return kRestingBytes; }

// The peer's address is held beyond the object, and the resting cost's
// measure counts it.
std::uint64_t Connection::idleBytes() { return restingBytes() + readingWaitExchangeBytes(); }

std::uint64_t Connection::heldBytes() const {
  if (!exchange_) return restingBytes();
  const bool inReadingWait = ReadingWaitLinks::waiting;
  return restingBytes() + (inReadingWait ? exchange_->waitingBytes() : exchange_->heldBytes());
}

void Connection::stop(StopMode mode) {
  boost::system::error_code ignored;
  if (mode == StopMode::kAbortive) {
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  }
  socket_.close(ignored);
}

bool Connection::clientTookBytes() {
  if (!exchange_ || !exchange_->reply) return false;
  // The queue grows only as the server writes, which it does only once the
  // client has taken some: smaller than last time, it has taken more since.
  const auto queued = platform::sendQueueBytes(socket_.native_handle());
  auto& seen = exchange_->sendQueueSeen;
  const bool took = queued && seen && *queued < *seen;
  seen = queued;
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

void Connection::awaitRequest(std::shared_ptr<Connection> self) {
  const Exchange* exchange = self->exchange_.get();
  if (exchange && exchange->waitingBytes() <= readingWaitExchangeBytes()) {
    waitReading(std::move(self));
  } else {
    waitReadable(std::move(self));
  }
}

// Asio's epoll reactor keeps the socket armed, edge-triggered, from its
// registration on; a read that found less than it had room for marks it
// drained, so the next read is queued for the next edge with no system call
// (epoll_reactor::start_op, try_speculative_). Serving requests one after
// another then costs a recv and a send each, as in nginx.
void Connection::waitReading(std::shared_ptr<Connection> self) {
  Connection& connection = *self;
  if (ReadingWaitLinks* evicted = readingWaits().push(connection)) {
    // Its handler goes on to a readiness wait.
    boost::system::error_code ignored;
    static_cast<Connection*>(evicted)->socket_.cancel(ignored);
  }
  // An emptied buffer grows to a first read's size at the most.
  const auto space = connection.exchange_->buffer.prepare(kFirstReadBytes);
  connection.account();
  connection.socket_.async_read_some(
      space, [self = std::move(self)](const boost::system::error_code& ec, std::size_t n) mutable {
        onRequestBytes(std::move(self), ec, n);
      });
}

void Connection::onRequestBytes(std::shared_ptr<Connection> self, boost::system::error_code ec,
                                std::size_t n) {
  Connection& connection = *self;
  readingWaits().remove(connection);
  if (ec == asio::error::operation_aborted && connection.socket_.is_open()) {
    // Evicted for a connection served since.
    waitReadable(std::move(self));
    return;
  }
  // Stopped, or the client closed between requests: it is owed nothing.
  if (ec) return;
  connection.registry_->progressed(connection.id_);
  connection.exchange_->buffer.commit(n);
  serveAtOnce(std::move(self));
}

void Connection::waitReadable(std::shared_ptr<Connection> self) {
  self->releaseExchange();
  self->account();
  // Asio re-arms the socket for a readiness wait with an epoll_ctl (its
  // reactor never tries a wait at once), where a read on the socket would
  // first try a recv that finds nothing yet: one system call either way,
  // and the wait lets an idle connection hold no buffer for bytes that may
  // never come.
  tcp::socket& socket = self->socket_;
  socket.async_wait(tcp::socket::wait_read,
                    [self = std::move(self)](const boost::system::error_code& ec) mutable {
                      onReadable(std::move(self), ec);
                    });
}

void Connection::onReadable(std::shared_ptr<Connection> self, boost::system::error_code ec) {
  // Stopped from the registry, or the loop is ending: the connection goes
  // with the last hold on it.
  if (ec) return;
  Connection& connection = *self;
  connection.exchange_ = takeExchange();
  boost::beast::flat_buffer& buffer = connection.exchange_->buffer;
  // The socket is non-blocking: readable, it gives what the client sent at
  // once, or tells that the client has closed its side.
  const std::size_t n = connection.socket_.read_some(buffer.prepare(kFirstReadBytes), ec);
  if (ec == asio::error::would_block) {
    waitReadable(std::move(self));
    return;
  }
  // A client that closes between requests is owed nothing.
  if (ec) return;
  connection.registry_->progressed(connection.id_);
  buffer.commit(n);
  serveAtOnce(std::move(self));
}

void Connection::serveAtOnce(std::shared_ptr<Connection> self) {
  Connection& connection = *self;
  std::uint64_t turnUnits = 0;
  Stage stage = Next::kClose;
  bool yieldFirst = false;
  try {
    while (true) {
      stage = connection.serveBufferedRequest(turnUnits);
      const Next* next = std::get_if<Next>(&stage);
      if (!next || *next != Next::kNextRequest) break;
      if (connection.exchange_->buffer.size() == 0) break;
      // A pipelined request waits for the next turn once this one is used.
      if (turnUnits >= TurnBudget::kUnitsPerTurn) {
        stage = ReadingHead{};
        yieldFirst = true;
        break;
      }
    }
  } catch (const std::exception& failure) {
    // Outside the handler: building or sending a reply failed, for instance
    // for want of memory.
    logPanic(connection.peer_.text, failure.what());
    stage = Next::kClose;
  } catch (...) {
    logPanic(connection.peer_.text, "unknown exception");
    stage = Next::kClose;
  }
  if (const Next* next = std::get_if<Next>(&stage); next && *next == Next::kNextRequest) {
    awaitRequest(std::move(self));
    return;
  }
  connection.exchange_->resume = std::move(stage);
  const auto executor = connection.socket_.get_executor();
  asio::co_spawn(executor, serve(std::move(self), yieldFirst), asio::detached);
}

Connection::Stage Connection::serveBufferedRequest(std::uint64_t& turnUnits) {
  Exchange& exchange = *exchange_;
  exchange.parser.emplace(exchange.request);
  const std::optional<HeadOutcome> head = parseBufferedHead();
  if (!head) return ReadingHead{};
  Stage stage = afterHead(*head);
  auto* answering = std::get_if<Answering>(&stage);
  if (!answering || answering->late || answering->response.live) return stage;
  beginReply(answering->context, std::move(answering->response));
  ReplyCursor cursor;
  cursor.turnUnits = turnUnits;
  const OutgoingReply& reply = *exchange.reply;
  const WrittenAtOnce written = writeReplyAtOnce(socket_, reply.head, reply.response, cursor,
                                                 [this] { registry_->progressed(id_); });
  turnUnits = cursor.turnUnits + TurnBudget::kUnitsPerStep;
  if (written == WrittenAtOnce::kUnfinished) return Writing{cursor};
  Next next = endReply(written == WrittenAtOnce::kDone);
  if (next == Next::kNextRequest && !exchange.parser->done()) {
    const std::optional<Next> skipped = skipBufferedBody();
    if (!skipped) return SkippingBody{};
    next = *skipped;
  }
  exchange.parser.reset();
  exchange.request = {};
  return next;
}

awaitable<void> Connection::serve(std::shared_ptr<Connection> self, bool yieldFirst) {
  Connection& connection = *self;
  Next next = Next::kClose;
  try {
    if (yieldFirst) co_await asio::post(connection.socket_.get_executor(), asio::use_awaitable);
    next = co_await connection.finishRequest();
    // Requests one after another while the buffer holds the next one's bytes.
    while (next == Next::kNextRequest && connection.exchange_->buffer.size() > 0) {
      next = co_await connection.finishRequest();
    }
  } catch (const std::exception& failure) {
    logPanic(connection.peer_.text, failure.what());
    next = Next::kClose;
  } catch (...) {
    logPanic(connection.peer_.text, "unknown exception");
    next = Next::kClose;
  }
  if (next == Next::kNextRequest) {
    awaitRequest(std::move(self));
    co_return;
  }
  // Nothing more is kept from the client while it is drained.
  connection.exchange_.reset();
  connection.account();
  co_await connection.close(next == Next::kCloseAfterDraining);
}

// Reads one request, answers it and skips its body, from where it stands.
// The request and its parser are kept from its first byte to its last.
awaitable<Connection::Next> Connection::finishRequest() {
  Exchange& exchange = *exchange_;
  Stage& stage = exchange.resume;
  if (std::holds_alternative<ReadingHead>(stage)) {
    // The request is empty: the exchange is new or the last request's end
    // emptied it.
    if (!exchange.parser) exchange.parser.emplace(exchange.request);
    const HeadOutcome head = co_await readHead();
    stage = afterHead(head);
  }
  Next next = Next::kClose;
  if (const auto* rejection = std::get_if<http::Rejection>(&stage)) {
    next = co_await reject(*rejection);
  } else if (const auto* done = std::get_if<Next>(&stage)) {
    next = *done;
  } else {
    if (auto* answering = std::get_if<Answering>(&stage)) {
      if (answering->late) {
        if (!answering->late->finished) co_await waitForLateReply(*answering->late);
        answering->response = std::move(answering->late->response);
      }
      beginReply(answering->context, std::move(answering->response));
      stage = Writing{};
    }
    if (const auto* writing = std::get_if<Writing>(&stage)) {
      next = co_await continueReply(writing->cursor);
    } else {
      next = Next::kNextRequest;  // SkippingBody
    }
    if (next == Next::kNextRequest && !exchange.parser->done()) next = co_await skipBody();
  }
  exchange.parser.reset();
  exchange.request = {};
  stage = ReadingHead{};
  co_return next;
}

std::optional<Connection::HeadOutcome> Connection::parseBufferedHead() {
  boost::beast::flat_buffer& buffer = exchange_->buffer;
  if (buffer.size() == 0) return std::nullopt;
  const http::ParseStep step = exchange_->parser->putHead(buffer.data());
  buffer.consume(step.used);
  if (step.state == http::ParseStep::State::kDone) return HeadReceived{};
  if (step.state == http::ParseStep::State::kFailed) return step.rejection;
  return std::nullopt;
}

awaitable<Connection::HeadOutcome> Connection::readHead() {
  while (true) {
    if (auto head = parseBufferedHead()) co_return std::move(*head);
    if (!co_await readMore()) co_return ClientGone{};
  }
}

Connection::Stage Connection::afterHead(const HeadOutcome& head) {
  if (const auto* rejection = std::get_if<http::Rejection>(&head)) return *rejection;
  if (std::holds_alternative<ClientGone>(head)) return Next::kClose;
  Exchange& exchange = *exchange_;
  if (const auto rejection = http::checkRequestHead(exchange.request)) return *rejection;
  // A large head's buffer is not kept while the reply is made and sent.
  if (exchange.buffer.capacity() > kReadChunk) exchange.buffer.shrink_to_fit();
  exchange.request.peer = &peer_;
  return answer();
}

// Answers a request the server refuses itself, and ends the connection.
awaitable<Connection::Next> Connection::reject(http::Rejection rejection) {
  const std::string reply = http::rejectionReply(rejection);
  auto [writeError, n] = co_await asio::async_write(socket_, asio::buffer(reply), kAsTuple);
  co_return writeError ? Next::kClose : Next::kCloseAfterDraining;
}

// Runs the handler. An exception escaping it is logged with a stack trace
// and ends the connection; the service goes on.
bool Connection::callHandler(http::Response& response) {
  try {
    handler_(exchange_->request, response);
    return true;
  } catch (const std::exception& failure) {
    logPanic(peer_.text, failure.what());
  } catch (...) {
    logPanic(peer_.text, "unknown exception");
  }
  return false;
}

// The connection's Next as far as the reply decides is left to the reply;
// a body, if any, is skipped after it.
Connection::Stage Connection::answer() {
  const http::Expectation expectation = http::expectationOf(exchange_->request);
  Answering answering{replyContext(expectation), http::Response{}, nullptr};
  if (expectation == http::Expectation::kUnknown) {
    answering.response.status = http::kExpectationFailedStatus;
    answering.context.lastRequest = true;
  } else if (!callHandler(answering.response)) {
    return Next::kClose;
  } else {
    answering.late = answering.response.takeLateReply();
  }
  return answering;
}

http::ReplyContext Connection::replyContext(http::Expectation expectation) const {
  const http::RequestParser& parser = *exchange_->parser;
  const auto contentLength = parser.contentLength();
  http::ReplyContext context;
  context.headRequest = exchange_->request.isHead();
  context.version = exchange_->request.version;
  // A client waiting for "100 Continue" holds its body back; the server never
  // asks for it, so the rest of the stream is unknown and the connection ends.
  context.lastRequest =
      !parser.keepAlive() || (contentLength && *contentLength > kMaxBodyToSkip) ||
      (expectation == http::Expectation::kContinue && parser.bodyFollows() && !parser.done());
  return context;
}

void Connection::beginReply(const http::ReplyContext& context, http::Response response) {
  Exchange& exchange = *exchange_;
  http::ReplyHead head = http::finalizeReply(context, response, http::currentHttpDate());
  exchange.reply.emplace(OutgoingReply{std::move(head), std::move(response)});
  exchange.sendQueueSeen.reset();
  // The reply says all the request asked: its fields are not kept while the
  // client takes the reply, however slowly.
  exchange.request = {};
  registry_->setReplying(id_, true);
  account();
}

awaitable<Connection::Next> Connection::continueReply(ReplyCursor cursor) {
  std::optional<OutgoingReply>& reply = exchange_->reply;
  const bool sent = co_await writeReply(
      socket_, reply->head, reply->response, [this] { registry_->progressed(id_); }, cursor);
  if (sent && reply->response.live && reply->head.sendBody) {
    co_await streamLiveBody(*reply->response.live);
    reply.reset();
    co_return Next::kClose;
  }
  co_return endReply(sent);
}

Connection::Next Connection::endReply(bool sent) {
  Exchange& exchange = *exchange_;
  const bool endsConnection = exchange.reply->head.endsConnection;
  exchange.reply.reset();
  if (!sent) return Next::kClose;
  // Reported while still replying: a reply just taken whole has moved, and
  // its connection is no stalled holder for a victim search this report
  // might start.
  account();
  registry_->setReplying(id_, false);
  if (endsConnection) {
    return exchange.parser->done() && exchange.buffer.size() == 0 ? Next::kClose
                                                                  : Next::kCloseAfterDraining;
  }
  return Next::kNextRequest;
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
  auto& chunks = exchange_->liveChunks;
  auto& pieces = exchange_->livePieces;
  if (!writing.empty() || !chunks.empty()) {
    chunks = writing;
    pieces.clear();
    for (const auto& chunk : chunks) pieces.push_back(SharedPiece{chunk.get(), chunk->capacity()});
    registry_->holdShared(id_, pieces);
  }
  account();
}

// Skips what is left of the request body so that the next request can be
// read, holding no more of it than an unfinished chunk line.
awaitable<Connection::Next> Connection::skipBody() {
  while (true) {
    if (const auto next = skipBufferedBody()) co_return *next;
    if (!co_await readMore()) co_return Next::kClose;
  }
}

std::optional<Connection::Next> Connection::skipBufferedBody() {
  http::RequestParser& parser = *exchange_->parser;
  boost::beast::flat_buffer& buffer = exchange_->buffer;
  if (parser.done()) return Next::kNextRequest;
  if (buffer.size() == 0) return std::nullopt;
  const http::ParseStep step = parser.putBody(buffer.data());
  buffer.consume(step.used);
  if (step.state == http::ParseStep::State::kFailed) return Next::kCloseAfterDraining;
  if (parser.bodyBytesSeen() > kMaxBodyToSkip) return Next::kCloseAfterDraining;
  if (step.state == http::ParseStep::State::kDone) return Next::kNextRequest;
  if (http::unfinishedBodyLineTooLong(unparsed(buffer))) return Next::kCloseAfterDraining;
  return std::nullopt;
}

awaitable<bool> Connection::readMore() {
  boost::beast::flat_buffer& buffer = exchange_->buffer;
  const std::size_t room = boost::beast::read_size(buffer, kReadChunk);
  if (room == 0) co_return false;
  const auto space = buffer.prepare(room);
  // The buffer or the request's fields may have grown.
  account();
  auto [ec, n] = co_await socket_.async_read_some(space, kAsTuple);
  if (ec) co_return false;
  registry_->progressed(id_);
  buffer.commit(n);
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
