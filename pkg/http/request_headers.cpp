/*
 * Packs header fields into one string and reads them back by walking it from the start. add
 * appends each field as length, name, length, value; next decodes one such record at a cursor, and
 * both lookups are linear scans built on it. A cursor must start at 0 and be moved only by next,
 * since nothing in the bytes marks where a record begins.
 */
#include "pkg/http/request_headers.hpp"

#include "pkg/base/text.hpp"

namespace varnel::http {

namespace {

// Lengths are written seven bits to a byte, low bits first, the high bit set
// on every byte but the last: one byte for names and values under 128 bytes.
void appendLength(std::string& out, std::size_t length) {
  // A length of 300 becomes 0xAC 0x02: its low seven bits, 44, with the high bit set, then 300 >>
  // 7 = 2.
  while (length >= 0x80) {
    out.push_back(static_cast<char>((length & 0x7F) | 0x80));
    length >>= 7;
  }
  out.push_back(static_cast<char>(length));
}

std::size_t readLength(std::string_view packed, std::size_t& at) {
  std::size_t length = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(packed[at++]);
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return length;
  }
}

}  // namespace

void RequestHeaders::add(std::string_view name, std::string_view value) {
  appendLength(packed_, name.size());
  packed_.append(name);
  appendLength(packed_, value.size());
  packed_.append(value);
}

bool RequestHeaders::next(std::size_t& at, std::string_view& name, std::string_view& value) const {
  if (at >= packed_.size()) return false;
  const std::string_view packed = packed_;
  // This moves at past the length bytes, so at then stands on the name itself.
  const std::size_t nameLength = readLength(packed, at);
  name = packed.substr(at, nameLength);
  at += nameLength;
  const std::size_t valueLength = readLength(packed, at);
  value = packed.substr(at, valueLength);
  at += valueLength;
  return true;
}

std::optional<std::string_view> RequestHeaders::get(std::string_view name) const {
  std::size_t at = 0;
  std::string_view fieldName, value;
  while (next(at, fieldName, value)) {
    // The earliest of repeated fields wins; count tells whether there are more.
    if (equalsIgnoreCase(fieldName, name)) return value;
  }
  return std::nullopt;
}

std::size_t RequestHeaders::count(std::string_view name) const {
  std::size_t n = 0;
  forEach([&](std::string_view fieldName, std::string_view) {
    if (equalsIgnoreCase(fieldName, name)) ++n;
  });
  return n;
}

}  // namespace varnel::http
