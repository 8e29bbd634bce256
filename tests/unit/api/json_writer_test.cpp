#include "pkg/api/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace varnel::api {
namespace {

struct StringCase {
  std::string input;
  std::string expected;  // without the surrounding quotation marks
};

TEST(JsonString, EscapesAndPassesBytesExactly) {
  const StringCase cases[] = {
      {"", ""},
      {"plain / slash and ' apostrophe", "plain / slash and ' apostrophe"},
      {"<a href=x>&amp;", "\\u003ca href=x\\u003e\\u0026amp;"},
      {"\"quoted\" back\\slash", "\\\"quoted\\\" back\\\\slash"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\0\x07\x0b\x1b\x1f", 5), "\\u0000\\u0007\\u000b\\u001b\\u001f"},
      {"\x7f", "\x7f"},
      {"探测功能开发中", "探测功能开发中"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", "\\u2028|\\u2029"},
      {"\xe2\x80\xa7", "\xe2\x80\xa7"},  // U+2027 is an ordinary character
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // an encoded U+FFFD passes as it is
      {"a\xff"
       "b",
       "a\\ufffdb"},
      {"\xc3", "\\ufffd"},             // cut short by the end
      {"\xe6\x8e", "\\ufffd\\ufffd"},  // two bytes of a three-byte sequence
      {"\xe6\x8e"
       "A",
       "\\ufffd\\ufffdA"},                                   // cut short by a non-continuation byte
      {"\xc0\xaf", "\\ufffd\\ufffd"},                        // overlong "/"
      {"\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},             // overlong three-byte form
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},             // surrogate U+D800
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},              // U+1F600
      {"\x80", "\\ufffd"},                                   // lone continuation byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out;
    appendJsonString(out, c.input);
    EXPECT_EQ(out, "\"" + c.expected + "\"");
  }
}

TEST(JsonValue, WritesEveryKindCompactly) {
  struct Case {
    JsonValue value;
    std::string expected;
  };
  const Case cases[] = {
      {JsonValue(), "null"},
      {true, "true"},
      {false, "false"},
      {0, "0"},
      {-5, "-5"},
      {std::uint16_t{65535}, "65535"},
      {INT64_MIN, "-9223372036854775808"},
      {JsonList{}, "[]"},
      {JsonObject{}, "{}"},
      {JsonRecord{}, "{}"},
      {JsonList{1, "a", JsonList{}, JsonValue()}, "[1,\"a\",[],null]"},
      // Keys come out in byte order, whatever the order of insertion.
      {JsonObject{{"usb_devices", JsonList{}}, {"serial_ports", JsonList{}}},
       "{\"serial_ports\":[],\"usb_devices\":[]}"},
      {JsonObject{{"vid", 0},
                  {"pid", 0},
                  {"port_name", ""},
                  {"device_class", "serial"},
                  {"needs_probe", true}},
       "{\"device_class\":\"serial\",\"needs_probe\":true,\"pid\":0,\"port_name\":\"\",\"vid\":0}"},
      {JsonObject{{"devices", 1}, {"device_class", 2}}, "{\"device_class\":2,\"devices\":1}"},
      {JsonObject{{"b", 1}, {"B", 2}, {"_", 3}, {"1", 4}, {"\xc3\xa9", 5}, {"z", 6}},
       "{\"1\":4,\"B\":2,\"_\":3,\"b\":1,\"z\":6,\"\xc3\xa9\":5}"},
      {JsonObject{{"<k>", "v"}}, "{\"\\u003ck\\u003e\":\"v\"}"},
      // Records keep their declaration order.
      {JsonRecord{{{"z", 1}, {"a", JsonObject{}}}}, "{\"z\":1,\"a\":{}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(toJson(c.value), c.expected);
  }
}

}  // namespace
}  // namespace varnel::api
