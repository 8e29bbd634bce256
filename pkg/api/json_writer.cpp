/*
 * Writes a JsonValue tree as compact JSON text, appended to a string the caller owns, so what the
 * string already holds is kept. appendJson picks the form by the variant's alternative and calls
 * itself for nested values, going as deep on the stack as the tree is nested. String values and
 * object keys pass through appendJsonString, which escapes by table for ASCII and by sequence for
 * the rest.
 */
#include "pkg/api/json_writer.hpp"

#include <array>
#include <charconv>

#include "pkg/base/text.hpp"

namespace varnel::api {

namespace {

// For each ASCII byte: 0 to copy it, 'u' for \u00XX, else the letter after "\".
constexpr std::array<char, 128> kAsciiEscapes = [] {
  std::array<char, 128> table{};
  // Must run before the assignments below, which replace 'u' with the short form for five of these
  // control bytes.
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  table['<'] = 'u';
  table['>'] = 'u';
  table['&'] = 'u';
  return table;
}();

template <typename Int>
void appendInteger(std::string& out, Int value) {
  // The longest value, -9223372036854775808, takes 20 characters. to_chars adds no terminator,
  // hence the append up to end.
  std::array<char, 24> digits;
  auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  (void)ec;  // 24 characters hold every 64-bit integer
  out.append(digits.data(), end);
}

}  // namespace

// Plain bytes are copied in runs: copiedUpTo marks the first byte not yet written, and flush must
// run while i still stands on the byte to be replaced. For a"b, the quote at i = 1 flushes a,
// writes \" and sets copiedUpTo to 2; the last flush writes b.
void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t copiedUpTo = 0;
  std::size_t i = 0;
  auto flush = [&] { out.append(text.data() + copiedUpTo, i - copiedUpTo); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const char escape = kAsciiEscapes[c];
      if (escape == 0) {
        ++i;
        continue;
      }
      flush();
      out.push_back('\\');
      if (escape == 'u') {
        out.append("u00");
        out.push_back(kLowerHexDigits[c >> 4]);
        out.push_back(kLowerHexDigits[c & 0xF]);
      } else {
        out.push_back(escape);
      }
      copiedUpTo = ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
      flush();
      // Just one byte is skipped, so decoding resumes at the very next one and two invalid bytes
      // in a row give two replacements.
      out.append("\\ufffd");
      copiedUpTo = ++i;
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript source.
    if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      // These are the bytes E2 80 A8 and E2 80 A9; the 0xFE mask matches both, and the length test
      // comes first so that both later bytes exist.
      flush();
      out.append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      copiedUpTo = i;
      continue;
    }
    i += length;
  }
  flush();
  out.push_back('"');
}

void appendJson(std::string& out, const JsonValue& value) {
  struct Visitor {
    std::string& out;
    void operator()(std::nullptr_t) const { out.append("null"); }
    void operator()(bool b) const { out.append(b ? "true" : "false"); }
    void operator()(std::int64_t i) const { appendInteger(out, i); }
    void operator()(std::uint64_t i) const { appendInteger(out, i); }
    void operator()(const std::string& s) const { appendJsonString(out, s); }
    void operator()(const JsonList& list) const {
      out.push_back('[');
      bool first = true;
      for (const auto& element : list) {
        if (!first) out.push_back(',');
        first = false;
        appendJson(out, element);
      }
      out.push_back(']');
    }
    void operator()(const JsonObject& object) const {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : object) {
        if (!first) out.push_back(',');
        first = false;
        appendJsonString(out, key);
        out.push_back(':');
        appendJson(out, member);
      }
      out.push_back('}');
    }
    // Unlike an object, a record keeps the order and any repetition of its fields. Its keys skip
    // escaping, so one holding a quote or backslash would break the output.
    void operator()(const JsonRecord& record) const {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, field] : record.fields) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        out.append(key);  // record keys are fixed ASCII names
        out.append("\":");
        appendJson(out, field);
      }
      out.push_back('}');
    }
  };
  // A new alternative in JsonValue::Storage needs an overload of its own in Visitor.
  std::visit(Visitor{out}, value.storage());
}

std::string toJson(const JsonValue& value) {
  std::string out;
  appendJson(out, value);
  return out;
}

}  // namespace varnel::api
