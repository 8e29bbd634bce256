#pragma once

#include <string_view>

namespace varnel::http {

// The content type of data by the WHATWG MIME Sniffing Standard, looking at no
// more than its first 512 bytes. Never fails: content that matches no
// signature is "text/plain; charset=utf-8" when it holds no binary control
// byte, else "application/octet-stream".
[[nodiscard]] std::string_view detectContentType(std::string_view data);

inline constexpr std::size_t kSniffLength = 512;

}  // namespace varnel::http
