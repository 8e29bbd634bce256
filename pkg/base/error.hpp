#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace varnel {

// An error value in the style the rest of the code relies on: an empty Error
// means success, and wrapping adds a prefix while keeping the cause reachable.
// Operations that can fail and have nothing else to return give one; those
// with a value give a Result (result.hpp). Nothing throws.
//
// A failure may carry the system's code beside its text, so that a caller
// decides on code() (== std::errc::no_such_file_or_directory) and leaves the
// text to people. One made from a message alone has no code: code() is the
// empty std::error_code.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)), failed_(true) {}
  Error(std::error_code code, std::string message)
      : message_(std::move(message)), code_(code), failed_(true) {}

  // A failed system call: "context: no such file or directory", the system's
  // text as osErrorText gives it; the text alone when context is empty.
  [[nodiscard]] static Error fromCode(std::string_view context, std::error_code code);
  [[nodiscard]] static Error fromErrno(std::string_view context, int errnum);

  // "prefix" followed by the cause's message; the cause stays reachable, and
  // so does its code, which is the wrapped error's unless code is given.
  [[nodiscard]] static Error wrap(std::string prefix, Error cause) {
    const std::error_code code = cause.code_;
    return wrap(std::move(prefix), std::move(cause), code);
  }
  [[nodiscard]] static Error wrap(std::string prefix, Error cause, std::error_code code) {
    Error wrapped(code, std::move(prefix) + cause.message_);
    wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
    return wrapped;
  }

  [[nodiscard]] bool failed() const { return failed_; }
  explicit operator bool() const { return failed_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  // The system's code of the failure; empty when it has none, or none failed.
  [[nodiscard]] const std::error_code& code() const { return code_; }
  // The error this one wraps, or nullptr.
  [[nodiscard]] const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::error_code code_;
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
