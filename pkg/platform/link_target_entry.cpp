#include "pkg/platform/link_target_entry.hpp"

#include <algorithm>
#include <vector>

namespace varnel::platform {

namespace {

using Components = std::vector<std::string_view>;

// The parts of path between slashes, each one, empty ones included.
Components partsOf(std::string_view path) {
  Components parts;
  for (;;) {
    const std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

// One part of a path walked as its text reads, from at: "." and an empty
// part stay, ".." takes back the name before it.
void step(Components& at, std::string_view part, bool fromRoot) {
  if (part.empty() || part == ".") return;
  if (part == "..") {
    if (!at.empty() && at.back() != "..") {
      at.pop_back();
      return;
    }
    if (fromRoot) return;  // the root's parent is the root
  }
  at.push_back(part);
}

}  // namespace

std::optional<std::string> linkTargetEntry(std::string_view directory, std::string_view linkText) {
  if (directory.empty() || linkText.empty()) return std::nullopt;
  const bool directoryFromRoot = directory.front() == '/';
  Components dir;
  for (const std::string_view part : partsOf(directory)) step(dir, part, directoryFromRoot);

  const bool fromRoot = linkText.front() == '/';
  if (fromRoot && !directoryFromRoot) return std::nullopt;
  const Components parts = partsOf(linkText);
  const std::string_view name = parts.back();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  Components at = fromRoot ? Components{} : dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    step(at, parts[i], fromRoot);
    // Off the way to directory: through an entry that may be a link or a
    // mount point.
    if (at.size() > dir.size() || !std::equal(at.begin(), at.end(), dir.begin())) {
      return std::nullopt;
    }
  }
  if (at != dir) return std::nullopt;
  return std::string(name);
}

}  // namespace varnel::platform
