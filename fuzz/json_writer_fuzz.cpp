// The JSON writer's output is strict JSON that a standard parser reads back to
// the values it was given, with every byte at which no well-formed UTF-8
// sequence begins (RFC 3629) read back as U+FFFD, and with the HTML- and
// JavaScript-unsafe characters never appearing raw.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <boost/json/src.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "pkg/api/json_value.hpp"
#include "pkg/api/json_writer.hpp"

namespace {

using varnel::api::JsonList;
using varnel::api::JsonObject;
using varnel::api::JsonRecord;
using varnel::api::JsonValue;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "json_writer_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// What a reader should get back for text: each complete, well-formed sequence
// decoded by its bit pattern and range checks (no overlong form, no surrogate,
// nothing above U+10FFFF), and U+FFFD for exactly one byte wherever none
// begins. Deliberately written by arithmetic, not by the writer's table of
// second-byte ranges, so that the two can disagree.
std::string expectedDecoding(std::string_view text) {
  static constexpr std::array<std::uint32_t, 5> kMinimum = {0, 0, 0x80, 0x800, 0x10000};
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      cp = lead & 0x07;
    }
    bool ok = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (ok && length > 1) {
      ok = cp >= kMinimum[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      appendUtf8(out, cp);
      i += length;
    } else {
      appendUtf8(out, 0xFFFD);
      ++i;
    }
  }
  return out;
}

// Bytes that must never appear raw in the writer's output: controls, the
// HTML-significant characters, and U+2028/U+2029, which end a line in
// JavaScript. Inside JSON strings they all must be escaped.
void checkSafeText(std::string_view json) {
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    if (c < 0x20 || c == '<' || c == '>' || c == '&') fail("unsafe raw byte in output", json);
    if (c == 0xE2 && i + 2 < json.size() && static_cast<unsigned char>(json[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(json[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(json[i + 2]) == 0xA9)) {
      fail("raw U+2028 or U+2029 in output", json);
    }
  }
}

boost::json::value parseStrict(const std::string& json) {
  boost::json::error_code ec;
  boost::json::value parsed = boost::json::parse(json, ec);  // strict: no extensions enabled
  if (ec) fail("writer output is not strict JSON", json);
  return parsed;
}

bool sameInteger(const boost::json::value& parsed, std::int64_t expected) {
  if (parsed.is_int64()) return parsed.get_int64() == expected;
  if (parsed.is_uint64()) return expected >= 0 && parsed.get_uint64() == std::uint64_t(expected);
  return false;
}

bool sameInteger(const boost::json::value& parsed, std::uint64_t expected) {
  if (parsed.is_uint64()) return parsed.get_uint64() == expected;
  if (parsed.is_int64())
    return parsed.get_int64() >= 0 && std::uint64_t(parsed.get_int64()) == expected;
  return false;
}

bool sameString(const boost::json::value& parsed, const std::string& raw) {
  return parsed.is_string() && std::string_view(parsed.get_string()) == expectedDecoding(raw);
}

// Whether parsed is what value should read back as. Objects must come back in
// ascending byte order of their raw keys, which is the order of the map.
bool matches(const boost::json::value& parsed, const JsonValue& value) {
  struct Visitor {
    const boost::json::value& parsed;
    bool operator()(std::nullptr_t) const { return parsed.is_null(); }
    bool operator()(bool b) const { return parsed.is_bool() && parsed.get_bool() == b; }
    bool operator()(std::int64_t i) const { return sameInteger(parsed, i); }
    bool operator()(std::uint64_t i) const { return sameInteger(parsed, i); }
    bool operator()(const std::string& s) const { return sameString(parsed, s); }
    bool operator()(const JsonList& list) const {
      if (!parsed.is_array() || parsed.get_array().size() != list.size()) return false;
      for (std::size_t k = 0; k < list.size(); ++k) {
        if (!matches(parsed.get_array()[k], list[k])) return false;
      }
      return true;
    }
    bool operator()(const JsonObject& object) const {
      if (!parsed.is_object()) return false;
      // Distinct raw keys can decode to one key ("\xff" and "\xfe" both read
      // as U+FFFD); the parser then merges them, and only the text is checked.
      std::set<std::string> decoded;
      for (const auto& member : object) decoded.insert(expectedDecoding(member.first));
      if (decoded.size() != object.size()) return true;
      const auto& members = parsed.get_object();
      if (members.size() != object.size()) return false;
      auto it = members.begin();
      for (const auto& [key, member] : object) {
        if (std::string_view(it->key()) != expectedDecoding(key)) return false;
        if (!matches(it->value(), member)) return false;
        ++it;
      }
      return true;
    }
    bool operator()(const JsonRecord& record) const {
      if (!parsed.is_object() || parsed.get_object().size() != record.fields.size()) return false;
      auto it = parsed.get_object().begin();
      for (const auto& [key, field] : record.fields) {
        if (std::string_view(it->key()) != key || !matches(it->value(), field)) return false;
        ++it;
      }
      return true;
    }
  };
  return std::visit(Visitor{parsed}, value.storage());
}

constexpr std::array<std::string_view, 6> kRecordKeys = {"port_name",     "vid",    "pid",
                                                         "serial_number", "is_usb", "device_class"};

JsonValue makeValue(FuzzedDataProvider& in, int depth) {
  const int kind = in.ConsumeIntegralInRange(0, depth > 3 ? 4 : 7);
  switch (kind) {
    case 0:
      return nullptr;
    case 1:
      return in.ConsumeBool();
    case 2:
      return in.ConsumeIntegral<std::int64_t>();
    case 3:
      return in.ConsumeIntegral<std::uint64_t>();
    case 4:
      return in.ConsumeRandomLengthString(64);
    case 5: {
      JsonList list;
      const int n = in.ConsumeIntegralInRange(0, 4);
      for (int k = 0; k < n; ++k) list.push_back(makeValue(in, depth + 1));
      return list;
    }
    case 6: {
      JsonObject object;
      const int n = in.ConsumeIntegralInRange(0, 4);
      for (int k = 0; k < n; ++k) {
        std::string key = in.ConsumeRandomLengthString(16);
        object.insert_or_assign(std::move(key), makeValue(in, depth + 1));
      }
      return object;
    }
    default: {
      JsonRecord record;
      for (std::string_view key : kRecordKeys) {
        if (in.ConsumeBool()) record.fields.emplace_back(key, makeValue(in, depth + 1));
      }
      return record;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The whole input as one string.
  std::string json;
  varnel::api::appendJsonString(json, text);
  checkSafeText(json);
  const boost::json::value parsed = parseStrict(json);
  if (!sameString(parsed, text)) fail("string does not read back as its decoding", json);

  // The same bytes driving a small nested value of every kind.
  FuzzedDataProvider in(data, size);
  const JsonValue value = makeValue(in, 0);
  const std::string tree = varnel::api::toJson(value);
  checkSafeText(tree);
  if (!matches(parseStrict(tree), value)) fail("value does not read back as written", tree);
  return 0;
}
