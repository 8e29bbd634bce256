#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varnel::http {

// A piece of a live body, never changed once made: a source that sends the
// same text to many clients hands each the same piece, and the server sends
// it straight from there, keeping it alive until written.
using LiveChunk = std::shared_ptr<const std::string>;

// A reply body with no end known in advance, sent as its source makes it (a
// stream of events). The reply carries no length and ends the connection:
// the body ends when the connection does (RFC 9112 section 6.3). The server
// sends what is ready, then waits until the source calls the wake function;
// the source ends the body, or the client leaves. A body its source ends is
// over at once: what the server is still writing is abandoned, and if the
// client has not taken everything, the connection is reset, so that the
// kernel drops what a client that stopped reading would keep waiting there.
//
// Everything happens on the event loop's one thread: the source calls wake
// from there, and the server calls the rest from there.
class LiveBody {
 public:
  virtual ~LiveBody() = default;
  // Appends the pieces ready to be sent to out, in order, and lets go of
  // them; false once the source has ended the body.
  virtual bool takeReady(std::vector<LiveChunk>& out) = 0;
  [[nodiscard]] virtual bool ended() const = 0;
  // wake is called whenever more becomes ready or the body ends; it replaces
  // the one given before, and an empty function stops the calls.
  virtual void setWake(std::function<void()> wake) = 0;
  // The client has taken everything sent so far: the server found nothing of
  // it left in the socket's send queue, so it is past the kernel, not only
  // handed to it.
  virtual void clientCaughtUp() = 0;
  // Bytes ready but not taken yet that the body holds for this client
  // alone, for the server's account of what each client makes it hold. The
  // pieces the server has taken it counts itself, each piece once however
  // many clients send it.
  [[nodiscard]] virtual std::uint64_t heldBytes() const = 0;
};

}  // namespace varnel::http
