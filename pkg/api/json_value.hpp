#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace varnel::api {

class JsonValue;

// String-keyed object: written in ascending byte order of its keys, whatever
// the order of insertion (std::string compares its bytes as unsigned char).
using JsonObject = std::map<std::string, JsonValue, std::less<>>;
using JsonList = std::vector<JsonValue>;

// A record with fixed fields: written in declaration order. Fields that are
// left out when empty are simply not added by the code that builds it.
struct JsonRecord {
  std::vector<std::pair<std::string_view, JsonValue>> fields;
};

// One payload value. A default-constructed value is null: an absent list or
// object, which differs from a present empty one.
class JsonValue {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, std::string,
                               JsonList, JsonObject, JsonRecord>;

  JsonValue() : value_(nullptr) {}
  JsonValue(std::nullptr_t) : value_(nullptr) {}
  JsonValue(bool b) : value_(b) {}
  JsonValue(int i) : value_(static_cast<std::int64_t>(i)) {}
  JsonValue(long i) : value_(static_cast<std::int64_t>(i)) {}
  JsonValue(long long i) : value_(static_cast<std::int64_t>(i)) {}
  JsonValue(unsigned i) : value_(static_cast<std::uint64_t>(i)) {}
  JsonValue(unsigned long i) : value_(static_cast<std::uint64_t>(i)) {}
  JsonValue(unsigned long long i) : value_(static_cast<std::uint64_t>(i)) {}
  JsonValue(std::uint16_t i) : value_(static_cast<std::uint64_t>(i)) {}
  JsonValue(std::string s) : value_(std::move(s)) {}
  JsonValue(std::string_view s) : value_(std::string(s)) {}
  JsonValue(const char* s) : value_(std::string(s)) {}
  JsonValue(JsonList l) : value_(std::move(l)) {}
  JsonValue(JsonObject o) : value_(std::move(o)) {}
  JsonValue(JsonRecord r) : value_(std::move(r)) {}

  [[nodiscard]] const Storage& storage() const { return value_; }

 private:
  Storage value_;
};

}  // namespace varnel::api
