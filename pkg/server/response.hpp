#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pkg/server/headers.hpp"

namespace varnel::server {

// An open file descriptor that closes itself. Shared by the parts of one reply
// that stream from the same file.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

// length bytes of a file from offset on, sent without passing through memory
// where the platform allows it.
struct FileSegment {
  std::shared_ptr<const FileHandle> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

using BodyPart = std::variant<std::string, FileSegment>;

// A reply under construction. It works like a response writer whose body is
// held back until the handler returns: headers may be changed at any time, the
// status is 200 unless the handler sets another, and the server then adds what
// the handler left out (Content-Type by sniffing, Content-Length, Date,
// Connection) before anything reaches the wire.
class Response {
 public:
  int status = 200;
  Headers headers;

  void write(std::string_view bytes);
  void writeFile(FileSegment segment);

  [[nodiscard]] const std::vector<BodyPart>& body() const { return body_; }
  [[nodiscard]] std::uint64_t bodySize() const;
  void clearBody() { body_.clear(); }

  // Set when the connection must close after this reply.
  bool closeConnection = false;

 private:
  std::vector<BodyPart> body_;
};

}  // namespace varnel::server
