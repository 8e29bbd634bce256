#include "pkg/api/files/conditional.hpp"

#include <optional>

#include "pkg/base/text.hpp"
#include "pkg/http/http_date.hpp"

namespace varnel::api {

namespace {

// The outcome of one header's condition; kNone when the header is absent or
// does not apply.
enum class Cond { kNone, kTrue, kFalse };

// A field's value without the white space around it; empty when absent.
std::string_view trimmedField(const http::RequestHeaders& headers, std::string_view name) {
  return trimWhitespace(headers.get(name).value_or(std::string_view()));
}

bool isGetOrHead(std::string_view method) { return method == "GET" || method == "HEAD"; }

// Splits off the entity-tag at the front of text (RFC 9110 section 8.8.3);
// empty when text does not begin with a well-formed one.
std::string_view scanEntityTag(std::string_view text, std::string_view& rest) {
  text = trimWhitespace(text);
  std::size_t open = text.substr(0, 2) == "W/" ? 2 : 0;
  if (text.size() < open + 2 || text[open] != '"') return {};
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      rest = text.substr(i + 1);
      return text.substr(0, i + 1);
    }
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
  }
  return {};
}

// Whether a list of entity-tags holds "*", the only member that can match a
// resource without an entity tag. Stops at the first malformed member.
bool listHoldsAny(std::string_view list) {
  while (true) {
    list = trimWhitespace(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    std::string_view rest;
    if (scanEntityTag(list, rest).empty()) return false;
    list = rest;
  }
}

Cond ifMatch(const http::RequestHeaders& headers) {
  const std::string_view value = trimmedField(headers, "If-Match");
  if (value.empty()) return Cond::kNone;
  return listHoldsAny(value) ? Cond::kTrue : Cond::kFalse;
}

Cond ifNoneMatch(const http::RequestHeaders& headers) {
  const std::string_view value = trimmedField(headers, "If-None-Match");
  if (value.empty()) return Cond::kNone;
  return listHoldsAny(value) ? Cond::kFalse : Cond::kTrue;
}

// A date header's time, or nullopt when it is absent, unparsable or the
// modification time is unknown.
std::optional<std::int64_t> comparableDate(const http::RequestHeaders& headers,
                                           std::string_view name, platform::FileTime modified) {
  const std::string_view value = trimmedField(headers, name);
  if (value.empty() || modified.unknown()) return std::nullopt;
  return http::parseHttpDate(value);
}

Cond ifUnmodifiedSince(const http::RequestHeaders& headers, platform::FileTime modified) {
  const auto date = comparableDate(headers, "If-Unmodified-Since", modified);
  if (!date) return Cond::kNone;
  return modified.seconds <= *date ? Cond::kTrue : Cond::kFalse;
}

Cond ifModifiedSince(std::string_view method, const http::RequestHeaders& headers,
                     platform::FileTime modified) {
  if (!isGetOrHead(method)) return Cond::kNone;
  const auto date = comparableDate(headers, "If-Modified-Since", modified);
  if (!date) return Cond::kNone;
  return modified.seconds <= *date ? Cond::kFalse : Cond::kTrue;
}

// If-Range holds an entity-tag, which can never match here, or a date, which
// must equal the modification time exactly (RFC 9110 section 13.1.5). Without a
// modification time no Last-Modified went out, so no date can match.
Cond ifRange(std::string_view method, const http::RequestHeaders& headers,
             platform::FileTime modified) {
  if (!isGetOrHead(method)) return Cond::kNone;
  const std::string_view value = trimmedField(headers, "If-Range");
  if (value.empty()) return Cond::kNone;
  std::string_view rest;
  if (!scanEntityTag(value, rest).empty()) return Cond::kFalse;
  const auto date = http::parseHttpDate(value);
  return date && !modified.unknown() && *date == modified.seconds ? Cond::kTrue : Cond::kFalse;
}

}  // namespace

PreconditionResult evaluatePreconditions(std::string_view method,
                                         const http::RequestHeaders& headers,
                                         platform::FileTime modified) {
  Cond cond = ifMatch(headers);
  if (cond == Cond::kNone) cond = ifUnmodifiedSince(headers, modified);
  if (cond == Cond::kFalse) return {Precondition::kFailed, false};

  switch (ifNoneMatch(headers)) {
    case Cond::kFalse:
      return {isGetOrHead(method) ? Precondition::kNotModified : Precondition::kFailed, false};
    case Cond::kNone:
      if (ifModifiedSince(method, headers, modified) == Cond::kFalse) {
        return {Precondition::kNotModified, false};
      }
      break;
    case Cond::kTrue:
      break;
  }
  return {Precondition::kProceed, ifRange(method, headers, modified) != Cond::kFalse};
}

bool notModifiedSince(std::string_view method, const http::RequestHeaders& headers,
                      platform::FileTime modified) {
  return ifModifiedSince(method, headers, modified) == Cond::kFalse;
}

}  // namespace varnel::api
