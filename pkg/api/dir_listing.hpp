#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/error.hpp"

namespace varnel::api {

struct DirEntry {
  std::string name;
  bool isDirectory = false;  // the entry itself, a symbolic link is not one

  bool operator==(const DirEntry&) const = default;
};

// The entries of the open directory fd, without "." and "..", in the order
// the system returns them. fd stays open and owned by the caller.
[[nodiscard]] std::pair<std::vector<DirEntry>, Error> readDirEntries(int fd);

// A name as a relative URL path reference: the bytes a path segment may hold
// as they are (RFC 3986 pchar: unreserved, sub-delims, ":" and "@", plus "/"),
// the rest percent-encoded. A first segment with a ":" gets "./" in front, so
// that it is not taken for a scheme (RFC 3986 section 4.2).
[[nodiscard]] std::string escapeUrlPath(std::string_view name);

// The HTML listing of a directory, entries sorted by name in byte order,
// directories marked with a trailing "/".
[[nodiscard]] std::string renderDirListing(std::vector<DirEntry> entries);

}  // namespace varnel::api
