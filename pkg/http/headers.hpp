#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/text.hpp"

namespace varnel::http {

// The header fields of a reply, as a handler sets them (a request keeps its
// fields in the packed RequestHeaders instead). Names compare
// case-insensitively (RFC 9110 section 5.1); the insertion order is kept, so a
// reply goes out with its fields in the order the handler set them.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // Replaces every field of that name with one field holding value.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void erase(std::string_view name);

  // The first field of that name.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
  [[nodiscard]] bool has(std::string_view name) const { return get(name).has_value(); }
  [[nodiscard]] std::size_t count(std::string_view name) const;
  [[nodiscard]] const std::vector<Field>& fields() const { return fields_; }
  [[nodiscard]] bool empty() const { return fields_.empty(); }

 private:
  static constexpr std::size_t kUsualFields = 4;
  std::vector<Field> fields_;
};

}  // namespace varnel::http
