#pragma once

#include <functional>
#include <string_view>

#include "pkg/base/error.hpp"

namespace varnel::platform {

// Calls visit(name, isDirectory) for the entries of the open directory fd,
// without "." and "..", in the order the system returns them; isDirectory is
// about the entry itself, so a symbolic link to a directory is not one. fd
// stays open and owned by the caller, and the walk starts at the first entry
// whatever was read through fd before.
//
// Where the directory does not record an entry's type (DT_UNKNOWN, on some
// file systems), the entry is looked up without following links: one
// removed since it was listed is left out, one that cannot be looked up
// counts as no directory. The error, when the directory cannot be read, is
// the system's reason alone ("not a directory"), for the caller to say what
// it was reading.
[[nodiscard]] Error forEachDirEntry(int fd,
                                    const std::function<void(std::string_view, bool)>& visit);

}  // namespace varnel::platform
