/*
 * Turns the raw bytes of a finished HTTP/1.x reply into a status number and a body. The head is
 * split off at the first blank line and read line by line through takeLine, and only after its
 * last field is it settled how the body ends: by chunked coding, by Content-Length, or by the end
 * of the bytes. The parsing works on views into the caller's buffer, and the body alone is copied
 * out. Where the framing does not hold, the result is an Error and not a partial body.
 */
#include "ctl/http_reply.hpp"

#include <charconv>
#include <optional>

#include "pkg/base/text.hpp"

namespace varnel::ctl {

namespace {

// Moves text past the line it returns, CRLF included. With no CRLF left it returns the rest and
// empties text, so a loop that runs until text is empty ends.
std::string_view takeLine(std::string_view& text) {
  const auto end = text.find("\r\n");
  if (end == std::string_view::npos) {
    std::string_view line = text;
    text = {};
    return line;
  }
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 2);
  return line;
}

Result<std::string> dechunk(std::string_view body) {
  std::string out;
  for (;;) {
    // Checked before takeLine, which would pass off an unfinished size line as a whole one.
    if (body.find("\r\n") == std::string_view::npos) return Error("chunked body cut short");
    std::string_view sizeLine = takeLine(body);
    // Drops a chunk extension: "1a;x=1" leaves "1a", which is 26 bytes. Without a ';' the whole
    // line stays.
    sizeLine = sizeLine.substr(0, sizeLine.find(';'));
    sizeLine = trimWhitespace(sizeLine);
    std::size_t size = 0;
    const auto [stop, ec] =
        std::from_chars(sizeLine.data(), sizeLine.data() + sizeLine.size(), size, 16);
    if (sizeLine.empty() || ec != std::errc() || stop != sizeLine.data() + sizeLine.size()) {
      return Error("bad chunk size");
    }
    // The zero chunk ends the body; trailer fields after it are not read.
    if (size == 0) return out;
    // Compared without adding to size, which may be as large as size_t holds.
    if (size > body.size() || body.size() - size < 2 || body.substr(size, 2) != "\r\n") {
      return Error("chunked body cut short");
    }
    out.append(body.substr(0, size));
    body.remove_prefix(size + 2);
  }
}

}  // namespace

Result<HttpReply> parseHttpReply(std::string_view raw) {
  const auto headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return Error("reply head cut short");
  // Keeps the CRLF of the last head line, so that each line in head has its own ending.
  std::string_view head = raw.substr(0, headEnd + 2);
  const std::string_view body = raw.substr(headEnd + 4);

  const std::string_view statusLine = takeLine(head);
  // "HTTP/1.1 200" is 12 bytes, so the checks here also keep index 8 and the three digits from 9
  // within the line.
  if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ') {
    return Error("not an HTTP/1.x reply");
  }
  HttpReply reply;
  // Three digits (RFC 9112 section 4), which from_chars alone would let
  // have a sign.
  const std::string_view code = statusLine.substr(9, 3);
  for (const char c : code) {
    if (c < '0' || c > '9') return Error("bad status code");
  }
  static_cast<void>(std::from_chars(code.data(), code.data() + code.size(), reply.status));

  std::optional<std::size_t> contentLength;
  bool chunked = false;
  while (!head.empty()) {
    const std::string_view field = takeLine(head);
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return Error("bad header field");
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trimWhitespace(field.substr(colon + 1));
    if (equalsIgnoreCase(name, "Content-Length")) {
      std::size_t length = 0;
      const auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (value.empty() || err != std::errc() || end != value.data() + value.size()) {
        return Error("bad Content-Length");
      }
      contentLength = length;
    } else if (equalsIgnoreCase(name, "Transfer-Encoding")) {
      // The whole value must be "chunked": a list such as "gzip, chunked" is refused, as nothing
      // here could undo the gzip.
      chunked = equalsIgnoreCase(value, "chunked");
      if (!chunked) return Error("unknown transfer coding");
    }
  }
  // Chunked coding wins over a Content-Length, in whichever order the two fields came.
  if (chunked) {
    Result<std::string> decoded = dechunk(body);
    if (!decoded.ok()) return decoded.error();
    reply.body = std::move(decoded).value();
  } else if (contentLength) {
    if (body.size() < *contentLength) return Error("reply body cut short");
    reply.body = std::string(body.substr(0, *contentLength));
  } else {
    reply.body = std::string(body);
  }
  return reply;
}

}  // namespace varnel::ctl
