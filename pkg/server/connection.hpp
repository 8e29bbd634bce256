#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pkg/http/late_reply.hpp"
#include "pkg/http/live_body.hpp"
#include "pkg/http/peer.hpp"
#include "pkg/http/rejection.hpp"
#include "pkg/http/reply_head.hpp"
#include "pkg/http/request.hpp"
#include "pkg/http/request_parser.hpp"
#include "pkg/http/response.hpp"
#include "pkg/server/connection_ledger.hpp"
#include "pkg/server/reading_waits.hpp"
#include "pkg/server/registered_connection.hpp"
#include "pkg/server/reply_writer.hpp"
#include "pkg/server/request_handler.hpp"
#include "pkg/server/shared_holdings.hpp"

namespace varnel::server {

class ConnectionRegistry;

// Serves one accepted connection until either side ends it: requests one
// after another (pipelined ones included), each answered by handler or
// rejected before it. handler must outlive the connection; the registry may
// close the connection to make room for others. The connection owns itself:
// its wait for the client while idle, or its request's coroutine while busy.
// One still open when the event loop is destroyed goes with them and leaves
// the registry then, hence the registry's shared ownership.
void serveConnection(boost::asio::ip::tcp::socket socket, const RequestHandler* handler,
                     std::shared_ptr<ConnectionRegistry> registry);

// One client's connection and everything the server holds for it. Between
// requests it is the socket, the peer's address and its entry in the
// registry, which it keeps from start to end, and a wait for the socket to
// become readable. The first bytes of a request bring its exchange (the bytes
// read but not yet parsed, the request and its parser, the reply being sent).
// The connections served last, a bounded number of them, keep their emptied
// exchange and wait with a read posted into its buffer instead (see
// ReadingWaits), which spares a keep-alive request a system call.
// A request whose head is in and whose reply the socket takes at once is
// served there and then; one that must wait (for more of its head, a late or
// live reply, a client slow to take it) goes on in a coroutine. The exchange
// goes once the reply is out and no pipelined request is left in the buffer,
// as nginx frees a keep-alive request (ngx_http_set_keepalive).
class Connection final : public RegisteredConnection, private ReadingWaitLinks {
 public:
  Connection(boost::asio::ip::tcp::socket socket, http::Peer peer, const RequestHandler& handler,
             std::shared_ptr<ConnectionRegistry> registry);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Waits until the client sends a request: in a reading wait if there is
  // room, else holding nothing for the client.
  static void awaitRequest(std::shared_ptr<Connection> self);

  // What a connection costs at the least, between requests: the object, the
  // pending wait for its socket, the reactor's state for the socket and the
  // registry's entries, with the allocator's headers on each.
  [[nodiscard]] static std::uint64_t restingBytes();
  // What it holds at the most between requests: its resting cost and, in a
  // reading wait, an emptied exchange with a first read's buffer.
  [[nodiscard]] static std::uint64_t idleBytes();
  // Every byte the service holds for this connection alone: its resting
  // cost and, while it serves a request, the exchange with its buffer,
  // request and reply and the coroutine's frames (the pieces of a live reply
  // it sends with others, the registry counts apart); in a reading wait, the
  // emptied exchange.
  [[nodiscard]] std::uint64_t heldBytes() const;
  void stop(StopMode mode) override;
  bool clientTookBytes() override;

 private:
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
  // A request's head is in and parsed into the Request.
  struct HeadReceived {};
  // The client left mid-request or the connection broke: nothing is owed.
  struct ClientGone {};
  // How reading a request head ended: a request to answer, a rejection the
  // server answers itself, or the client gone.
  using HeadOutcome = std::variant<HeadReceived, http::Rejection, ClientGone>;
  // A reply whose head is built, held until the client has taken it.
  struct OutgoingReply {
    http::ReplyHead head;
    http::Response response;
    [[nodiscard]] std::uint64_t heldBytes() const {
      return head.text.capacity() + response.heldBytes();
    }
  };

  // Where a request stands when serving it must wait, for the coroutine
  // that goes on from there. The head is still to be read (the parser, if
  // any, holds its first lines).
  struct ReadingHead {};
  // The handler has answered, or left its answer for later, or the reply
  // goes on after the handler (a live body).
  struct Answering {
    http::ReplyContext context;
    http::Response response;
    std::shared_ptr<http::LateReplyState> late;
  };
  // The reply is partly written.
  struct Writing {
    ReplyCursor cursor;
  };
  // The reply is out, and the body the handler left unread is being skipped.
  struct SkippingBody {};
  // A Next: the request is done and the connection goes on so.
  using Stage = std::variant<ReadingHead, http::Rejection, Answering, Writing, SkippingBody, Next>;

  // What a request needs from its first byte to its reply's last, and what a
  // pipelined request after it needs too. Made when bytes arrive; an idle
  // connection holds none.
  struct Exchange {
    // Header and pipelined bytes.
    boost::beast::flat_buffer buffer;
    http::Request request;
    std::optional<http::RequestParser> parser;
    std::optional<OutgoingReply> reply;
    // The send queue when the registry last asked, during this reply.
    std::optional<std::uint64_t> sendQueueSeen;
    // The pieces of a live reply taken from its source and being written,
    // kept while the registry counts them, and what it was told of them.
    std::vector<http::LiveChunk> liveChunks;
    std::vector<SharedPiece> livePieces;
    // Where the coroutine takes the request up, kept here rather than in its
    // frames, which a connection holds for as long as its client likes.
    Stage resume = ReadingHead{};

    Exchange();
    // While a request is served: the frames of its coroutine are charged too.
    [[nodiscard]] std::uint64_t heldBytes() const;
    // In a reading wait, with no request and no frames.
    [[nodiscard]] std::uint64_t waitingBytes() const;
  };
  // Gives the exchange of a connection going idle, if any, to the spares, or
  // frees it.
  void releaseExchange();
  // A spare exchange, or a new one when there is none.
  [[nodiscard]] static std::unique_ptr<Exchange> takeExchange();
  // Exchanges let go by connections gone idle, for the next to wake, so that
  // a keep-alive request allocates neither the exchange nor its buffer. At
  // most kSpareExchanges, empty, with no more than a first read's buffer;
  // one list per thread, so that each event loop keeps its own.
  static std::vector<std::unique_ptr<Exchange>>& spareExchanges();
  // The most an exchange holds in a reading wait.
  [[nodiscard]] static std::uint64_t readingWaitExchangeBytes();
  // The connections in a reading wait, one list per thread like the spares.
  static ReadingWaits& readingWaits();

  // Waits with a read posted into the exchange's emptied buffer, and serves
  // what it brings.
  static void waitReading(std::shared_ptr<Connection> self);
  static void onRequestBytes(std::shared_ptr<Connection> self, boost::system::error_code ec,
                             std::size_t n);
  // Lets the exchange go and waits for the socket to become readable.
  static void waitReadable(std::shared_ptr<Connection> self);

  // The socket is readable: the client sent bytes, closed its side, or the
  // connection broke or was stopped.
  static void onReadable(std::shared_ptr<Connection> self, boost::system::error_code ec);
  // Serves the requests whose bytes are in the buffer, one after another,
  // for as long as each is answered and its reply taken without waiting,
  // within one turn; whatever must wait goes on in a coroutine.
  static void serveAtOnce(std::shared_ptr<Connection> self);
  // Serves the request at the start of the buffer as far as it goes without
  // waiting: its Next once done, else the stage where it must wait.
  Stage serveBufferedRequest(std::uint64_t& turnUnits);
  // Goes on with a request from the stage where it had to wait (the
  // exchange's resume), and serves the pipelined ones after it, then waits
  // for the next or closes; after a turn used up, it first lets the others
  // run.
  static boost::asio::awaitable<void> serve(std::shared_ptr<Connection> self, bool yieldFirst);
  // Serves a request from the exchange's resume stage to its end.
  boost::asio::awaitable<Next> finishRequest();
  boost::asio::awaitable<HeadOutcome> readHead();
  // Parses what the buffer holds of the head; nothing while it needs more.
  [[nodiscard]] std::optional<HeadOutcome> parseBufferedHead();
  // What follows a head read: a rejection, the answer to send, or the end.
  [[nodiscard]] Stage afterHead(const HeadOutcome& head);
  // Where a request whose head is in becomes a reply: the handler's, or 417
  // for an expectation the server cannot meet.
  [[nodiscard]] Stage answer();
  boost::asio::awaitable<Next> reject(http::Rejection rejection);
  // How the reply is framed: the request's method and version, and whether
  // the connection ends after it.
  [[nodiscard]] http::ReplyContext replyContext(http::Expectation expectation) const;
  // Builds the reply's head and reports the connection replying.
  void beginReply(const http::ReplyContext& context, http::Response response);
  // Writes the reply begun from the cursor on, and a live body after it.
  boost::asio::awaitable<Next> continueReply(ReplyCursor cursor);
  // Once the reply is out, or could not be: how the connection goes on.
  Next endReply(bool sent);
  boost::asio::awaitable<Next> skipBody();
  // Skips what the buffer holds of the body; nothing while more must be read.
  [[nodiscard]] std::optional<Next> skipBufferedBody();
  boost::asio::awaitable<void> streamLiveBody(http::LiveBody& body);
  // Tells the registry how the live reply stands (see LiveReplyReport).
  void reportLive(bool waiting, const std::vector<http::LiveChunk>& writing);
  boost::asio::awaitable<void> close(bool drainFirst);

  // Reads more from the client into the buffer; false when the connection
  // ended.
  boost::asio::awaitable<bool> readMore();
  // Tells the registry what the connection holds now, when that changed,
  // which may close this connection or others.
  void account();
  [[nodiscard]] bool callHandler(http::Response& response);

  boost::asio::ip::tcp::socket socket_;
  http::Peer peer_;
  const RequestHandler& handler_;
  // While a request is served, and in a reading wait.
  std::unique_ptr<Exchange> exchange_;
  std::shared_ptr<ConnectionRegistry> registry_;
  ConnectionLedger::Id id_;
  // What the registry was last told; it starts a connection at nothing.
  std::uint64_t reportedBytes_ = 0;
};

}  // namespace varnel::server
