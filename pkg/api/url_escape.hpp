#pragma once

#include <string>
#include <string_view>

namespace varnel::api {

// Percent-decodes text; text with a "%" not followed by two hex digits is
// returned unchanged.
[[nodiscard]] std::string percentDecode(std::string_view text);

// Escapes for an HTML text or attribute value: & < > " '.
[[nodiscard]] std::string htmlEscape(std::string_view text);

// Percent-encodes the bytes that may not stand in a URL path as they are
// (controls, space, non-ASCII, and " < > \ ^ ` { | }); "%" and the rest stay.
[[nodiscard]] std::string escapeForLocation(std::string_view path);

// A name as a relative URL path reference: the bytes a path segment may hold
// as they are (RFC 3986 pchar: unreserved, sub-delims, ":" and "@", plus "/"),
// the rest percent-encoded. A first segment with a ":" gets "./" in front, so
// that it is not taken for a scheme (RFC 3986 section 4.2).
[[nodiscard]] std::string escapeUrlPath(std::string_view name);

// Appends "?" and query to a redirect's location when there is a query, so
// that the redirect keeps it.
void appendQuery(std::string& location, std::string_view query);

}  // namespace varnel::api
