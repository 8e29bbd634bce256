/*
 * Each function makes one pass over the bytes and builds a new string, keeping no state between
 * calls. visibleText and wellFormedText step by whole UTF-8 sequences, taking a length of 0 to
 * mean that none begins there. withoutControlBytes steps by bytes instead, relying on input that
 * is already well formed.
 */
#include "ctl/visible_text.hpp"

#include <cstddef>

#include "pkg/base/text.hpp"

namespace varnel::ctl {

namespace {

unsigned char byteAt(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

// Whether the sequence at text[i] of that length is a C1 control.
bool isC1Control(std::string_view text, std::size_t i, std::size_t length) {
  // No lower bound is needed: the second byte of a well-formed pair is at least 0x80.
  return length == 2 && byteAt(text, i) == 0xC2 && byteAt(text, i + 1) <= 0x9F;
}

void appendEscape(std::string& out, std::string_view prefix, unsigned char value) {
  out.append(prefix);
  out.push_back(kLowerHexDigits[value >> 4]);
  out.push_back(kLowerHexDigits[value & 0xF]);
}

}  // namespace

std::string visibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = byteAt(text, i);
    const std::size_t length = utf8SequenceLength(text, i);
    if (length == 0 || c < 0x20 || c == 0x7F) {
      appendEscape(out, "\\x", c);
      ++i;
    } else if (isC1Control(text, i, length)) {
      appendEscape(out, "\\u00", byteAt(text, i + 1));
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string wellFormedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
      out.append("\xEF\xBF\xBD");
      // Skipping a single byte keeps what follows: "\xE2A" gives U+FFFD, then "A".
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string withoutControlBytes(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const unsigned char c = byteAt(json, i);
    if (c == 0x7F) {
      out.append("\\u007f");
    } else if (c == 0xC2 && i + 1 < json.size() && byteAt(json, i + 1) >= 0x80 &&
               byteAt(json, i + 1) <= 0x9F) {
      // The increment here consumes the second byte; the loop's own then passes it.
      appendEscape(out, "\\u00", byteAt(json, ++i));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace varnel::ctl
