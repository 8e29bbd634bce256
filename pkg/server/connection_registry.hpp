#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "pkg/http/reply_head.hpp"
#include "pkg/http/request.hpp"
#include "pkg/http/response.hpp"
#include "pkg/server/burst_end.hpp"
#include "pkg/server/connection_ledger.hpp"
#include "pkg/server/descriptor_reserve.hpp"

namespace varnel::server {

// The server's open connections, closed from here when clients together ask
// for more than the service gives: memory past kClientMemoryBudget, or
// descriptors into the reserve (see memory_budget.hpp and
// descriptor_reserve.hpp). A connection closed here finds its socket closed
// at its next step and ends as if the client had left. When the memory held
// for clients falls back after a burst, the allocator is asked to return
// what it keeps (see BurstEnd).
class ConnectionRegistry {
 public:
  using Id = ConnectionLedger::Id;

  // Before the first connection: reads the open-file limit, and counts the
  // descriptors open so far (the listening socket's is the highest of them,
  // since the system always gives the lowest one free).
  void startAccepting(int listenerFd);
  // After a connection was accepted, before it is served: closes idle
  // connections while descriptors are short.
  void makeRoomForConnection();
  // When accepting failed for want of descriptors: closes the idle connection
  // silent longest; false when there is none.
  bool closeStalestIdle();

  Id enter(boost::asio::ip::tcp::socket& socket);
  void leave(Id id);
  void bytesArrived(Id id) { ledger_.bytesArrived(id); }
  void setReplying(Id id, bool replying);
  // What the connection holds now; closes connections while over budget.
  void hold(Id id, std::uint64_t bytes);

 private:
  // abortive: with a reset, so that the kernel drops at once what the client
  // left unread instead of holding it for a peer that does not read.
  void close(Id id, bool abortive);
  void noteRelease();

  ConnectionLedger ledger_;
  std::unordered_map<Id, boost::asio::ip::tcp::socket*> sockets_;
  DescriptorUse descriptors_;
  BurstEnd burstEnd_;
};

// A connection's place in the registry, kept by its coroutine from start to
// end: it reports what the connection holds and when its bytes arrive.
class ConnectionTicket {
 public:
  ConnectionTicket(std::shared_ptr<ConnectionRegistry> registry,
                   boost::asio::ip::tcp::socket& socket, const boost::beast::flat_buffer& buffer);
  ~ConnectionTicket();
  ConnectionTicket(const ConnectionTicket&) = delete;
  ConnectionTicket& operator=(const ConnectionTicket&) = delete;

  // Counts the request's fields while it is read and answered.
  class RequestScope {
   public:
    RequestScope(ConnectionTicket& ticket, const http::Request& request) : ticket_(ticket) {
      ticket_.request_ = &request;
    }
    // The next count leaves the request out.
    ~RequestScope() { ticket_.request_ = nullptr; }
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

   private:
    ConnectionTicket& ticket_;
  };

  void bytesArrived() { registry_->bytesArrived(id_); }
  // Counts again what the connection holds, after its buffer or its request
  // may have grown. May close this connection or others.
  void recount();
  // A reply is built and about to be written; it holds its text until then.
  void replyStarted(const http::ReplyHead& head, const http::Response& response);
  void replyDone();
  // A live reply's body is being sent (waiting: it has nothing to send, and
  // the connection counts as idle) and holds heldBytes.
  void liveReply(bool waiting, std::uint64_t heldBytes);

 private:
  std::shared_ptr<ConnectionRegistry> registry_;
  const boost::beast::flat_buffer& buffer_;
  const http::Request* request_ = nullptr;
  std::uint64_t replyBytes_ = 0;
  ConnectionRegistry::Id id_;
};

}  // namespace varnel::server
