#pragma once

#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace varnel {

// An error value in the style the rest of the code relies on: an empty Error
// means success, and wrapping adds a prefix while keeping the cause reachable.
// Operations that can fail and have nothing else to return give one; those
// with a value give a Result (result.hpp). Nothing throws.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)), failed_(true) {}

  // "prefix" followed by the cause's message; the cause stays reachable.
  [[nodiscard]] static Error wrap(std::string prefix, Error cause) {
    Error wrapped(std::move(prefix) + cause.message_);
    wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
    return wrapped;
  }

  [[nodiscard]] bool failed() const { return failed_; }
  explicit operator bool() const { return failed_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  // The error this one wraps, or nullptr.
  [[nodiscard]] const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  bool failed_ = false;
  std::shared_ptr<const Error> cause_;
};

// The system's description of an error in lower case, as the log and failure
// lines show it and so that it reads on after a colon: "open /dev: no such
// file or directory", "listen tcp :19527: bind: address already in use".
[[nodiscard]] std::string osErrorText(const std::error_code& ec);
// The same for an errno value.
[[nodiscard]] std::string osErrorText(int errnum);

}  // namespace varnel
