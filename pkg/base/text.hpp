#pragma once

#include <array>
#include <string>
#include <string_view>

// Byte-level text helpers for protocol text, which is ASCII whatever the
// locale: nothing here consults <cctype>, so a locale that lower-cases
// differently cannot change what goes on the wire.
namespace varnel {

[[nodiscard]] constexpr char toLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The ASCII classes, whatever the locale.
[[nodiscard]] constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
[[nodiscard]] constexpr bool isAsciiAlphanumeric(char c) {
  return isAsciiLetter(c) || isAsciiDigit(c);
}

// The digits of base 16, in lower and in upper case, by value.
inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

// text with A-Z lowered; every other byte, UTF-8 included, stays as it is.
[[nodiscard]] std::string toLowerAscii(std::string_view text);

// Equal when lowered with toLowerAscii, as header names and tokens compare.
[[nodiscard]] constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  }
  return true;
}

[[nodiscard]] constexpr bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// text without leading and trailing spaces and tabs: the optional white
// space (OWS) around HTTP field values and list members (RFC 9110 section
// 5.6.3).
[[nodiscard]] constexpr std::string_view trimWhitespace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A table of 256 entries, one per byte value, true for the ASCII letters and
// digits and for the bytes of extra: the shape of the character classes of
// protocol grammars (tchar, the bytes of a host), looked up in one step.
[[nodiscard]] constexpr std::array<bool, 256> alphanumericsAnd(std::string_view extra) {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (unsigned char c : extra) table[c] = true;
  return table;
}

namespace detail {
inline constexpr std::array<bool, 256> kTokenChars = alphanumericsAnd("!#$%&'*+-.^_`|~");
}  // namespace detail

// A tchar of RFC 9110 section 5.6.2, the bytes of field names, methods and
// media type names.
[[nodiscard]] constexpr bool isTokenChar(char c) {
  return detail::kTokenChars[static_cast<unsigned char>(c)];
}

// A non-empty run of tchars.
[[nodiscard]] constexpr bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// The length of the well-formed UTF-8 sequence (RFC 3629 section 4) that
// starts at text[i]: 1 for an ASCII byte, 2 to 4 for a sequence, 0 when none
// starts there (a stray continuation byte, an overlong form, a surrogate,
// anything above U+10FFFF, a sequence cut short). The JSON writer and
// varnelctl's printing read text by this one rule.
[[nodiscard]] std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

}  // namespace varnel
