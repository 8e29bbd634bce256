#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/api/json_value.hpp"

namespace varnel::api {

// Compact JSON text: no whitespace outside strings, strings escaped HTML-safe
// (<, >, & as \u003c, \u003e, \u0026; U+2028 and U+2029 escaped for
// JavaScript), other non-ASCII text as raw UTF-8, and each byte at which no
// well-formed UTF-8 sequence begins replaced by \ufffd.
void appendJsonString(std::string& out, std::string_view text);
void appendJson(std::string& out, const JsonValue& value);

[[nodiscard]] std::string toJson(const JsonValue& value);

}  // namespace varnel::api
