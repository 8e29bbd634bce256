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

// The HTML listing of a directory, entries sorted by name in byte order,
// directories marked with a trailing "/".
[[nodiscard]] std::string renderDirListing(std::vector<DirEntry> entries);

}  // namespace varnel::api
