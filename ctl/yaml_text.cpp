/*
 * Decides whether text is refused, written plain or single-quoted as a YAML scalar. The refusal
 * comes first, so front() and back() never see empty text. Whatever fails one of the plain tests
 * is quoted.
 */
#include "ctl/yaml_text.hpp"

#include <algorithm>
#include <array>

#include "pkg/base/text.hpp"

namespace varnel::ctl {

namespace {

constexpr std::array<bool, 256> kPlainChars = alphanumericsAnd("._:/+=@-");

// The words PyYAML's YAML 1.1 resolver reads as booleans or null, in any of
// the spellings it accepts ("yes", "Yes", "YES"); lower-cased here.
constexpr std::string_view kSpecialWords[] = {"y",     "yes", "n",   "no",   "true",
                                              "false", "on",  "off", "null", "~"};

}  // namespace

bool isWritableYamlText(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    // Bytes from 0x80 up fail one bound or the other, whether char is signed or not.
    return c >= 0x20 && c <= 0x7e && c != '#' && c != '{' && c != '}';
  });
}

std::optional<std::string> yamlScalar(std::string_view text) {
  if (!isWritableYamlText(text)) return std::nullopt;
  // "/dev/ttyUSB0" stays plain; "115200" and "No" are quoted, or they would read as a number and a
  // boolean.
  const bool plain =
      (isAsciiLetter(text.front()) || text.front() == '/') && text.back() != ':' &&
      std::all_of(text.begin(), text.end(),
                  [](char c) { return kPlainChars[static_cast<unsigned char>(c)]; }) &&
      std::find(std::begin(kSpecialWords), std::end(kSpecialWords), toLowerAscii(text)) ==
          std::end(kSpecialWords);
  if (plain) return std::string(text);
  std::string quoted = "'";
  for (const char c : text) {
    // Single quotes escape only by doubling: it's becomes 'it''s'.
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace varnel::ctl
