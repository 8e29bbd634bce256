/*
 * Turns a handler's Response into the status line and header fields to send, and decides whether a
 * body follows and whether the connection ends. finalizeReply settles this from the status, body
 * size, live body and request context before it writes any text, because the Connection value
 * depends on the length check. The helpers read declared values and keep line breaks out of
 * fields, and bodyPrefix supplies the bytes to sniff.
 */
#include "pkg/http/reply_head.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "pkg/base/text.hpp"
#include "pkg/http/sniff.hpp"
#include "pkg/http/status_text.hpp"

namespace varnel::http {

namespace {

bool bodyAllowedForStatus(int status) {
  return !((status >= 100 && status <= 199) || status == 204 || status == 304);
}

// Whether a comma-separated Connection value holds the "close" option.
bool hasCloseToken(std::string_view value) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    // With no comma left, substr takes the rest. "keep-alive, Close" gives "keep-alive", then "
    // Close", which matches once trimmed.
    const std::string_view item = value.substr(0, comma);
    if (equalsIgnoreCase(trimWhitespace(item), "close")) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

bool parseLength(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12 " stops early, "-1" is refused, and a value beyond 64 bits
  // reports an error.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ");
  // A CR or LF in a handler's value would end the field early. Values hold
  // neither, as a rule: two vectorised searches tell, where a test of every
  // byte costs more than the rest of the field.
  if (value.find('\r') == std::string_view::npos && value.find('\n') == std::string_view::npos) {
    out.append(value);
  } else {
    for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  }
  out.append("\r\n");
}

}  // namespace

std::string bodyPrefix(const Response& response, std::size_t limit) {
  std::string prefix;
  for (const auto& part : response.body()) {
    const auto* text = std::get_if<std::string>(&part);
    // Stops at the first file or generated part, so text behind one is not looked at; a body that
    // starts with a file gives an empty prefix.
    if (text == nullptr || prefix.size() >= limit) break;
    prefix.append(*text, 0, std::min(limit - prefix.size(), text->size()));
  }
  return prefix;
}

ReplyHead finalizeReply(const ReplyContext& context, Response& response, std::string_view date) {
  ReplyHead head;
  // Must come first: the body rules below and the three-digit buffer rely on the corrected status.
  if (response.status < 100 || response.status > 999) response.status = 500;
  const Headers& headers = response.headers;
  const std::uint64_t bodySize = response.bodySize();
  const bool bodyAllowed = bodyAllowedForStatus(response.status);
  const bool live = bodyAllowed && response.live != nullptr;
  head.sendBody = bodyAllowed && !context.headRequest && (bodySize > 0 || live);

  const auto connection = headers.get("Connection");
  const bool handlerSaysClose = connection && hasCloseToken(*connection);
  // A live body is delimited by the connection's end.
  bool close = context.lastRequest || handlerSaysClose || live;

  std::string_view sniffedType;
  if (bodyAllowed && bodySize > 0 && !headers.has("Content-Type")) {
    sniffedType = detectContentType(bodyPrefix(response, kSniffLength));
  }
  bool addLength = false;
  if (const auto declared = headers.get("Content-Length"); bodyAllowed && declared) {
    std::uint64_t length = 0;
    // When no body is sent, as for HEAD, the declared length is not checked: no bytes follow that
    // could disagree with it.
    if (head.sendBody && (!parseLength(*declared, length) || length != bodySize)) close = true;
  } else {
    // An empty GET body gets "Content-Length: 0"; an empty HEAD one gets no length, since a
    // handler may skip the body for HEAD.
    addLength = bodyAllowed && !live && (!context.headRequest || bodySize > 0);
  }
  // The server's own Connection field replaces the handler's.
  std::string_view connectionValue;
  // The value stays empty when the handler already said close, or when HTTP/1.1 persists by
  // default; the handler's own Connection field then passes through.
  if (close && !handlerSaysClose) {
    connectionValue = "close";
  } else if (!close && context.version < 11) {
    connectionValue = "keep-alive";
  }
  head.endsConnection = close;

  std::string& out = head.text;
  out.reserve(256);
  char code[4];
  std::to_chars(code, code + 3, response.status);
  code[3] = '\0';
  out.append("HTTP/1.1 ").append(code, 3).push_back(' ');
  if (const std::string_view reason = statusText(response.status); !reason.empty()) {
    out.append(reason);
  } else {
    out.append("status code ").append(code, 3);
  }
  out.append("\r\n");
  for (const auto& [name, value] : headers.fields()) {
    if (!isToken(name)) continue;
    if (!bodyAllowed && equalsIgnoreCase(name, "Content-Length")) continue;
    if (!connectionValue.empty() && equalsIgnoreCase(name, "Connection")) continue;
    appendField(out, name, value);
  }
  if (!sniffedType.empty()) appendField(out, "Content-Type", sniffedType);
  if (addLength) {
    char digits[24];
    // A 64-bit number has at most 20 digits, so it fits.
    const auto end = std::to_chars(digits, digits + sizeof digits, bodySize).ptr;
    appendField(out, "Content-Length", std::string_view(digits, end - digits));
  }
  if (!headers.has("Date")) appendField(out, "Date", date);
  if (!connectionValue.empty()) appendField(out, "Connection", connectionValue);
  out.append("\r\n");
  return head;
}

}  // namespace varnel::http
