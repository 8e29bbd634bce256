#pragma once

namespace varnel::server {

enum class StopMode {
  // The kernel may still send what was written before.
  kGraceful,
  // With a reset, so that the kernel drops at once what the client left
  // unread instead of holding it for a peer that does not read.
  kAbortive,
};

// What the connection registry may ask of a connection it holds.
class RegisteredConnection {
 public:
  // To end: the connection closes its socket at once and ends, at its next
  // step, as if the client had left.
  virtual void stop(StopMode mode) = 0;
  // Whether the client has taken any of the reply in progress since the last
  // time it was asked: a reply can move while the server waits for room in
  // the socket, as the client reads what the kernel holds.
  virtual bool clientTookBytes() = 0;

 protected:
  RegisteredConnection() = default;
  ~RegisteredConnection() = default;
  RegisteredConnection(const RegisteredConnection&) = default;
  RegisteredConnection& operator=(const RegisteredConnection&) = default;
};

}  // namespace varnel::server
