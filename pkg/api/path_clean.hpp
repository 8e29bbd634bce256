#pragma once

#include <string>
#include <string_view>

namespace varnel::api {

// The shortest path equal to p by purely lexical processing: runs of "/"
// become one, "." segments go, ".." removes itself and the segment before it
// (never rising above the root). Always begins with "/"; "" becomes "/". No
// trailing slash remains, except for the root itself.
[[nodiscard]] std::string cleanPath(std::string_view p);

// cleanPath, but a trailing slash of p is kept: the canonical form of a
// request path.
[[nodiscard]] std::string canonicalRequestPath(std::string_view p);

}  // namespace varnel::api
