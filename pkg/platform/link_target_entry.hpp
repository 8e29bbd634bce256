#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnel::platform {

// The name of the entry of directory that a symbolic link found in it leads
// to, read from the link's text (what readlink returns) alone, with nothing
// looked up: std::nullopt when the text leads anywhere else. A relative text
// starts at directory, an absolute one at the root, and the text leads to an
// entry only when the walk it spells passes through nothing but directory and
// the directories above it on its way, and ends on a name in directory
// itself: "cu.x", "./cu.x", "/dev/cu.x" and "../dev/cu.x" for "/dev". Into a
// subdirectory is out: the directories of /dev are where other file systems
// are mounted (/dev/pts, /dev/shm), and /dev/fd is itself a link to
// /proc/self/fd, through which every file a process has open is reached; which
// of them is a plain directory only a status call on it would tell, and the
// status of a mount point is its mounted root's. So is a walk through an
// unknown entry and back ("sub/../cu.x": sub may be a link), and a text that
// names a directory by its form ("cu.x/", "cu.x/."). An absolute text is
// compared with directory's own spelling: against a relative directory, it
// leads out.
[[nodiscard]] std::optional<std::string> linkTargetEntry(std::string_view directory,
                                                         std::string_view linkText);

}  // namespace varnel::platform
