/*
 * Encodes and decodes text for URLs and HTML. The two percent-encoders share one loop and differ
 * in the bytes they keep: escapeForLocation leaves "%" alone, so a path that is already escaped is
 * not escaped twice, while escapeUrlPath takes a raw name and turns "%" into "%25".
 */
#include "pkg/api/url_escape.hpp"

#include <optional>

#include "pkg/base/text.hpp"

namespace varnel::api {

namespace {

std::optional<int> hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// RFC 3986 pchar (unreserved, sub-delims, ":" and "@") and "/".
bool keptInPath(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

// Everything but controls, space, non-ASCII and the bytes RFC 3986 leaves out
// of URIs altogether; "%" stays, so existing escapes pass through.
bool keptInLocation(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c > 0x20 && c < 0x7F && std::string_view("\"<>\\^`{|}").find(ch) == std::string_view::npos;
}

void appendPercentEncoded(std::string& out, std::string_view text, bool (*kept)(char)) {
  for (char ch : text) {
    if (kept(ch)) {
      out.push_back(ch);
      continue;
    }
    // Unsigned, because a negative char would give a negative index into the digits. Byte 0xE9
    // becomes "%E9".
    const auto c = static_cast<unsigned char>(ch);
    out.push_back('%');
    out.push_back(kUpperHexDigits[c >> 4]);
    out.push_back(kUpperHexDigits[c & 0xF]);
  }
}

}  // namespace

std::string percentDecode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    std::optional<int> high, low;
    // Both digits must lie inside the text: in "a%2" the "%" is at 1 and 1 + 2 is not below 3, so
    // the digits stay unset.
    if (i + 2 < text.size()) {
      high = hexValue(text[i + 1]);
      low = hexValue(text[i + 2]);
    }
    // One malformed escape discards what was decoded so far: "%41%zz" comes back whole, not as
    // "A%zz".
    if (!high || !low) return std::string(text);
    out.push_back(static_cast<char>(*high * 16 + *low));
    i += 2;
  }
  return out;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&#34;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string escapeForLocation(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  appendPercentEncoded(out, path, keptInLocation);
  return out;
}

std::string escapeUrlPath(std::string_view name) {
  std::string out;
  // Only a colon before the first slash could be read as ending a scheme: "a:b c" becomes
  // "./a:b%20c", but "x/a:b" stays as it is.
  const std::string_view firstSegment = name.substr(0, name.find('/'));
  if (firstSegment.find(':') != std::string_view::npos) out.append("./");
  appendPercentEncoded(out, name, keptInPath);
  return out;
}

void appendQuery(std::string& location, std::string_view query) {
  // Without a query no bare "?" is added.
  if (query.empty()) return;
  location.push_back('?');
  location.append(query);
}

}  // namespace varnel::api
