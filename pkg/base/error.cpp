#include "pkg/base/error.hpp"

#include "pkg/base/text.hpp"

namespace varnel {

std::string osErrorText(const std::error_code& ec) { return toLowerAscii(ec.message()); }

std::string osErrorText(int errnum) {
  return osErrorText(std::error_code(errnum, std::generic_category()));
}

}  // namespace varnel
