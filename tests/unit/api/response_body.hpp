#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <variant>

#include "pkg/http/response.hpp"

namespace varnel::api {

// A reply's body as the client would receive it, file segments read back and
// generated parts drawn to their end.
inline std::string bodyOf(const http::Response& w) {
  std::string out;
  for (const auto& part : w.body()) {
    if (const auto* text = std::get_if<std::string>(&part)) {
      out += *text;
      continue;
    }
    if (const auto* source = std::get_if<std::shared_ptr<http::BodySource>>(&part)) {
      const std::size_t start = out.size();
      while ((*source)->nextPiece(out)) {
      }
      EXPECT_EQ(out.size() - start, (*source)->size());
      continue;
    }
    const auto& segment = std::get<http::FileSegment>(part);
    std::string chunk(segment.length, '\0');
    const ssize_t n =
        ::pread(segment.file->fd(), chunk.data(), chunk.size(), static_cast<off_t>(segment.offset));
    EXPECT_EQ(n, static_cast<ssize_t>(segment.length));
    out += chunk;
  }
  return out;
}

}  // namespace varnel::api
