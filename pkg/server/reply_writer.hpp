#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>

#include "pkg/http/reply_head.hpp"
#include "pkg/http/response.hpp"

namespace varnel::server {

// The share of the event loop's single thread that one reply may take before
// other connections get a turn. Work is counted in units of about the cost of
// copying one byte: a step that moves or makes n bytes (a system call that
// wrote them, a generated piece) costs n units plus kUnitsPerStep, which is
// about what the step itself costs. A turn's worth is about a millisecond on
// the machines the service runs on, so no reply keeps the others, or a
// signal, waiting longer than that.
class TurnBudget {
 public:
  static constexpr std::uint64_t kUnitsPerTurn = 1024 * 1024;
  static constexpr std::uint64_t kUnitsPerStep = 4096;

  // Counts one step of work; once the turn is used up, lets the other
  // connections run before it returns, and a new turn begins.
  boost::asio::awaitable<void> spend(std::uint64_t units);
  // After a wait in the event loop the others have had their turn.
  void reset() { used_ = 0; }

 private:
  std::uint64_t used_ = 0;
};

// Called each time the client has taken more of a reply that filled its
// socket: the reply moves, however slowly.
using ReplyProgress = std::function<void()>;

// Writes a reply on a non-blocking socket: the head and the text parts
// gathered into as few writes as possible, file segments straight from the
// file, generated parts one piece at a time, waiting whenever the socket is
// full so that a slow client holds up nobody else. false when the connection
// broke, or when a part could not give what the head promised (the reply is
// then cut short and the connection must end).
[[nodiscard]] boost::asio::awaitable<bool> writeReply(boost::asio::ip::tcp::socket& socket,
                                                      const http::ReplyHead& head,
                                                      const http::Response& response,
                                                      const ReplyProgress& progress);

}  // namespace varnel::server
