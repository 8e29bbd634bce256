/*
 * Lowers a copy byte by byte through the constexpr char overload.
 */
#include "pkg/base/text.hpp"

namespace varnel {

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toLowerAscii(c);
  return out;
}

}  // namespace varnel
