#pragma once

#include <string_view>

namespace varnel::http {

// The reason phrase for a status code (RFC 9110 section 15), or an empty view
// for a code without a registered phrase.
[[nodiscard]] std::string_view statusText(int status);

}  // namespace varnel::http
