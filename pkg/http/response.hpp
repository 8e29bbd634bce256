#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pkg/base/unique_fd.hpp"
#include "pkg/http/headers.hpp"
#include "pkg/http/live_body.hpp"

namespace varnel::http {

// An open file descriptor that closes itself. Shared by the parts of one reply
// that stream from the same file.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// length bytes of a file from offset on, sent without passing through memory
// where the platform allows it.
struct FileSegment {
  std::shared_ptr<const FileHandle> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// A body part made piece by piece as the socket takes it, so that a large
// generated body never sits whole in memory. Its size is known in advance.
class BodySource {
 public:
  virtual ~BodySource() = default;
  [[nodiscard]] virtual std::uint64_t size() const = 0;
  // Appends the next piece to out; false once everything has been given.
  virtual bool nextPiece(std::string& out) = 0;
  // Bytes the source keeps in memory until it is done, for the server's
  // account of what each client makes it hold.
  [[nodiscard]] virtual std::uint64_t heldBytes() const { return 0; }
};

class LateReply;
struct LateReplyState;

using BodyPart = std::variant<std::string, FileSegment, std::shared_ptr<BodySource>>;

// A reply under construction. It works like a response writer whose body is
// held back until the handler returns: headers may be changed at any time, the
// status is 200 unless the handler sets another, and the server then adds what
// the handler left out (Content-Type by sniffing, Content-Length, Date,
// Connection) before anything reaches the wire. A handler that sets
// "Connection: close" ends the connection after the reply.
class Response {
 public:
  int status = 200;
  Headers headers;
  // Set for a reply whose body goes on after the handler returns (see
  // LiveBody): sent after the body written here, without a length, and the
  // connection ends with it.
  std::shared_ptr<LiveBody> live;

  void write(std::string_view bytes);
  // A text built for the body becomes its first part without a copy.
  void write(std::string&& bytes);
  void write(const char* bytes) { write(std::string_view(bytes)); }
  void writeFile(FileSegment segment);
  void writeSource(std::shared_ptr<BodySource> source);

  [[nodiscard]] const std::vector<BodyPart>& body() const { return body_; }
  [[nodiscard]] std::uint64_t bodySize() const;
  // Bytes the reply keeps in memory until it is sent: its fields, its text
  // parts and what its generated parts hold (file segments stay on disk).
  [[nodiscard]] std::uint64_t heldBytes() const;
  void clearBody() { body_.clear(); }

  // Makes this a reply that the handler finishes after it returns
  // (late_reply.hpp): the status, fields and body then come from the
  // LateReply's response, and whatever was put here is dropped.
  [[nodiscard]] LateReply finishLater();
  // The late reply, for the server, which waits for it; null for a reply
  // finished when the handler returned.
  [[nodiscard]] std::shared_ptr<LateReplyState> takeLateReply() { return std::move(late_); }

 private:
  std::vector<BodyPart> body_;
  std::shared_ptr<LateReplyState> late_;
};

}  // namespace varnel::http
