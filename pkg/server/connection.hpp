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
#include "pkg/server/registered_connection.hpp"
#include "pkg/server/request_handler.hpp"
#include "pkg/server/shared_holdings.hpp"

namespace varnel::server {

class ConnectionRegistry;

// Serves one accepted connection until either side ends it: requests one
// after another (pipelined ones included), each answered by handler or
// rejected before it. handler must outlive the connection; the registry may
// close the connection to make room for others. A connection still open when
// the event loop is destroyed leaves the registry then, hence the shared
// ownership.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket,
                                             const RequestHandler* handler,
                                             std::shared_ptr<ConnectionRegistry> registry);

// One client's connection and everything the server holds for it: the socket,
// the bytes read but not yet parsed, the request being read or answered and
// its parser, the reply being sent, and its entry in the registry, which it
// keeps from start to end. It lives in the frame of serveConnection.
class Connection final : public RegisteredConnection {
 public:
  Connection(boost::asio::ip::tcp::socket socket, http::Peer peer,
             std::shared_ptr<ConnectionRegistry> registry);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Requests one after another until either side ends the connection.
  boost::asio::awaitable<void> serve(const RequestHandler& handler);

  // What a connection costs at the least, with nothing read: the object
  // itself in its coroutine frame, the frames of the steps it awaits in, and
  // its share of the event loop's bookkeeping.
  [[nodiscard]] static std::uint64_t restingBytes();
  // What it holds at the most between requests: the resting cost, the
  // buffer kept while idle and the peer's address as text.
  [[nodiscard]] static std::uint64_t idleBytes();
  // Every byte the service holds for this connection alone: its resting
  // cost, the buffer, the request and the reply (the pieces of a live reply
  // it sends with others, the registry counts apart).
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

  boost::asio::awaitable<Next> serveRequest(const RequestHandler& handler);
  boost::asio::awaitable<HeadOutcome> readHead();
  boost::asio::awaitable<Next> reject(http::Rejection rejection);
  boost::asio::awaitable<Next> respond(const RequestHandler& handler);
  // How the reply is framed: the request's method and version, and whether
  // the connection ends after it.
  [[nodiscard]] http::ReplyContext replyContext(http::Expectation expectation) const;
  boost::asio::awaitable<Next> sendReply(const http::ReplyContext& context,
                                         http::Response response);
  boost::asio::awaitable<Next> skipBody();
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
  [[nodiscard]] bool callHandler(const RequestHandler& handler, http::Response& response);

  boost::asio::ip::tcp::socket socket_;
  http::Peer peer_;
  // Header and pipelined bytes. A connection waiting for its next request
  // holds no more than a small buffer for it.
  boost::beast::flat_buffer buffer_;
  http::Request request_;
  std::optional<http::RequestParser> parser_;
  std::optional<OutgoingReply> reply_;
  // The send queue when the registry last asked, during this reply.
  std::optional<std::uint64_t> sendQueueSeen_;
  // The pieces of a live reply taken from its source and being written, kept
  // while the registry counts them, and what it was told of them.
  std::vector<http::LiveChunk> liveChunks_;
  std::vector<SharedPiece> livePieces_;
  std::shared_ptr<ConnectionRegistry> registry_;
  ConnectionLedger::Id id_;
  // What the registry was last told; it starts a connection at nothing.
  std::uint64_t reportedBytes_ = 0;
};

}  // namespace varnel::server
