#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::http {

// The header fields of a request, in the order received. Names compare
// case-insensitively (RFC 9110 section 5.1).
//
// A connection keeps these while it waits for a client to read its reply, so
// they are packed into one string, each field as its name and value with a
// length in front of each: the store takes about as many bytes as the field
// lines took on the wire, however many tiny fields a client sends.
class RequestHeaders {
 public:
  void add(std::string_view name, std::string_view value);
  // Gives back the room that growing left unused, where it is worth a copy.
  void compact() {
    if (packed_.capacity() - packed_.size() > kSlackWorthACopy) packed_.shrink_to_fit();
  }

  // The first field of that name. The view lives until the next add.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
  [[nodiscard]] bool has(std::string_view name) const { return get(name).has_value(); }
  [[nodiscard]] std::size_t count(std::string_view name) const;
  // Bytes held for the fields.
  [[nodiscard]] std::size_t storedBytes() const { return packed_.capacity(); }

  // Calls visit(name, value) for every field in order.
  template <class Visit>
  void forEach(Visit&& visit) const {
    std::size_t at = 0;
    std::string_view name, value;
    while (next(at, name, value)) visit(name, value);
  }

 private:
  static constexpr std::size_t kSlackWorthACopy = 64 * 1024;

  bool next(std::size_t& at, std::string_view& name, std::string_view& value) const;

  std::string packed_;
};

}  // namespace varnel::http
