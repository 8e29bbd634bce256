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

// Called each time the socket takes more of a reply after its first bytes,
// which it does only as the client reads: the reply moves, however slowly.
using ReplyProgress = std::function<void()>;

// How far a reply's writing has got: the part being written (0 the head,
// n the body's part n - 1), the bytes of it the socket has taken, all the
// bytes taken so far, and the turn's work spent on it.
struct ReplyCursor {
  std::size_t part = 0;
  std::uint64_t offset = 0;
  std::uint64_t sent = 0;
  std::uint64_t turnUnits = 0;
};

// How writing a reply at once ended.
enum class WrittenAtOnce {
  kDone,
  // Something must wait: the socket is full, a generated part comes next
  // (made as the socket takes it, which may take turns), or the turn is
  // used up. writeReply goes on from the cursor.
  kUnfinished,
  // The connection broke, or a file was shorter than the head promised.
  kFailed,
};

// Writes as much of a reply as the socket takes now, without waiting: the
// head and the text parts in one gathered write, file segments straight from
// the file. For the common reply that the kernel takes whole this is all
// there is to sending it, with no coroutine.
[[nodiscard]] WrittenAtOnce writeReplyAtOnce(boost::asio::ip::tcp::socket& socket,
                                             const http::ReplyHead& head,
                                             const http::Response& response, ReplyCursor& cursor,
                                             const ReplyProgress& progress);

// Writes a reply on a non-blocking socket, from the cursor on: the head and
// the text parts gathered into as few writes as possible, file segments
// straight from the file, generated parts one piece at a time, waiting
// whenever the socket is full so that a slow client holds up nobody else.
// false when the connection broke, or when a part could not give what the
// head promised (the reply is then cut short and the connection must end).
[[nodiscard]] boost::asio::awaitable<bool> writeReply(boost::asio::ip::tcp::socket& socket,
                                                      const http::ReplyHead& head,
                                                      const http::Response& response,
                                                      const ReplyProgress& progress,
                                                      ReplyCursor from = {});

}  // namespace varnel::server
