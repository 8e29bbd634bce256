// Content sniffing never fails and always names one of the types the WHATWG
// MIME Sniffing Standard's signatures give, looks at no more than the first
// 512 bytes, and calls nothing text that holds a binary control byte.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "pkg/http/sniff.hpp"

namespace {

constexpr std::array<std::string_view, 33> kKnownTypes = {
    "text/html; charset=utf-8",
    "text/xml; charset=utf-8",
    "text/plain; charset=utf-8",
    "text/plain; charset=utf-16be",
    "text/plain; charset=utf-16le",
    "application/octet-stream",
    "application/pdf",
    "application/postscript",
    "application/ogg",
    "application/vnd.ms-fontobject",
    "application/x-gzip",
    "application/zip",
    "application/x-rar-compressed",
    "application/wasm",
    "image/x-icon",
    "image/bmp",
    "image/gif",
    "image/webp",
    "image/png",
    "image/jpeg",
    "audio/basic",
    "audio/aiff",
    "audio/mpeg",
    "audio/midi",
    "audio/wave",
    "video/avi",
    "video/mp4",
    "video/webm",
    "font/ttf",
    "font/otf",
    "font/collection",
    "font/woff",
    "font/woff2",
};

[[noreturn]] void fail(const char* what, std::string_view type) {
  std::fprintf(stderr, "sniff_fuzz: %s [%.*s]\n", what, static_cast<int>(type.size()), type.data());
  std::abort();
}

bool isBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const std::string_view type = varnel::http::detectContentType(content);
  if (std::find(kKnownTypes.begin(), kKnownTypes.end(), type) == kKnownTypes.end()) {
    fail("unknown content type", type);
  }
  const std::string_view head = content.substr(0, varnel::http::kSniffLength);
  if (varnel::http::detectContentType(head) != type) fail("looked past 512 bytes", type);
  // Text without a byte-order mark must be free of binary bytes.
  if (type == "text/plain; charset=utf-8" && head.substr(0, 3) != "\xEF\xBB\xBF" &&
      std::any_of(head.begin(), head.end(), [](char c) { return isBinary(c); })) {
    fail("binary content called text", type);
  }
  if (type == "application/octet-stream" &&
      std::none_of(head.begin(), head.end(), [](char c) { return isBinary(c); })) {
    fail("text called binary", type);
  }
  return 0;
}
