/*
 * Builds Errors and texts from system codes: the errno forms put the number into the generic
 * category and pass through the std::error_code forms, so both give the same lower-cased text.
 */
#include "pkg/base/error.hpp"

#include "pkg/base/text.hpp"

namespace varnel {

Error Error::fromCode(std::string_view context, std::error_code code) {
  std::string message(context);
  if (!message.empty()) message += ": ";
  message += osErrorText(code);
  return Error(code, std::move(message));
}

Error Error::fromErrno(std::string_view context, int errnum) {
  return fromCode(context, std::error_code(errnum, std::generic_category()));
}

std::string osErrorText(const std::error_code& ec) { return toLowerAscii(ec.message()); }

std::string osErrorText(int errnum) {
  return osErrorText(std::error_code(errnum, std::generic_category()));
}

}  // namespace varnel
