#include "pkg/api/path_clean.hpp"

#include <optional>

namespace varnel::api {

std::string cleanPath(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 1);
  out.push_back('/');
  std::size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = p.find('/', i);
    if (end == std::string_view::npos) end = p.size();
    std::string_view segment = p.substr(i, end - i);
    i = end;
    if (segment == ".") continue;
    if (segment == "..") {
      if (out.size() > 1) {
        out.resize(out.rfind('/', out.size() - 1));
        if (out.empty()) out.push_back('/');
      }
      continue;
    }
    if (out.size() > 1) out.push_back('/');
    out.append(segment);
  }
  return out;
}

std::string canonicalRequestPath(std::string_view p) {
  std::string clean = cleanPath(p);
  if (!p.empty() && p.back() == '/' && clean != "/") clean.push_back('/');
  return clean;
}

namespace {

std::optional<int> hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace

std::string percentDecode(std::string_view text, bool* ok) {
  if (ok) *ok = true;
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    std::optional<int> high, low;
    if (i + 2 < text.size()) {
      high = hexValue(text[i + 1]);
      low = hexValue(text[i + 2]);
    }
    if (!high || !low) {
      if (ok) *ok = false;
      return std::string(text);
    }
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
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unsafe = c <= 0x20 || c >= 0x7F || ch == '"' || ch == '<' || ch == '>' ||
                        ch == '\\' || ch == '^' || ch == '`' || ch == '{' || ch == '|' || ch == '}';
    if (unsafe) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace varnel::api
