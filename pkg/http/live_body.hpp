#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace varnel::http {

// A reply body with no end known in advance, sent as its source makes it (a
// stream of events). The reply carries no length and ends the connection:
// the body ends when the connection does (RFC 9112 section 6.3). The server
// sends what is ready, then waits until the source calls the wake function;
// the source ends the body, or the client leaves.
//
// Everything happens on the event loop's one thread: the source calls wake
// from there, and the server calls the rest from there.
class LiveBody {
 public:
  virtual ~LiveBody() = default;
  // Moves what is ready to be sent to the end of out; false once the source
  // has ended the body (what it put in out is still sent).
  virtual bool takeReady(std::string& out) = 0;
  // wake is called whenever more becomes ready or the body ends; it replaces
  // the one given before, and an empty function stops the calls.
  virtual void setWake(std::function<void()> wake) = 0;
  // Bytes ready but not taken yet, for the server's account of what each
  // client makes it hold.
  [[nodiscard]] virtual std::uint64_t heldBytes() const = 0;
};

}  // namespace varnel::http
