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

// Percent-decodes text; nullopt-like failure is reported through ok, and then
// the text is returned unchanged.
[[nodiscard]] std::string percentDecode(std::string_view text, bool* ok = nullptr);

// Escapes for an HTML text or attribute value: & < > " '.
[[nodiscard]] std::string htmlEscape(std::string_view text);

// Percent-encodes the bytes that may not stand in a URL path as they are
// (controls, space, non-ASCII, and " < > \ ^ ` { | }); "%" and the rest stay.
[[nodiscard]] std::string escapeForLocation(std::string_view path);

}  // namespace varnel::api
