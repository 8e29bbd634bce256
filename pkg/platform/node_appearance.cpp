#include "pkg/platform/node_appearance.hpp"

#include <limits.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include "pkg/platform/link_target_entry.hpp"
#include "pkg/platform/node_appearance_detail.hpp"

namespace varnel::platform {

namespace {

// Links followed from one node: more than any device directory chains (a
// udev rule's link is one), fewer than the kernel's own limit (40 on Linux,
// 32 on macOS).
constexpr int kLinkHops = 8;

// The text of the link at path; nothing when it is gone or longer than a
// path may be.
std::optional<std::string> linkText(const std::string& path) {
  char text[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), text, sizeof text);
  if (length < 0 || static_cast<std::size_t>(length) == sizeof text) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

Result<NodeAppearance> nodeAppearance(const std::string& path) {
  Result<detail::EntryStatus> own = detail::entryStatus(path);
  if (!own.ok()) return own.error();
  NodeAppearance& node = own.value().appearance;
  if (!own.value().isLink) return node;

  const std::size_t slash = path.rfind('/');
  const std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : path.substr(0, slash);
  std::string link = path;
  for (int hop = 0; hop < kLinkHops; ++hop) {
    const std::optional<std::string> text = linkText(link);
    if (!text) return node;
    const std::optional<std::string> entry = linkTargetEntry(directory, *text);
    if (!entry) {
      node.leadsOut = true;
      return node;
    }
    link = prefix + *entry;
    Result<detail::EntryStatus> target = detail::entryStatus(link);
    if (!target.ok()) return node;  // dangling
    if (!target.value().isLink) return target.value().appearance;
  }
  return node;  // a loop
}

}  // namespace varnel::platform
