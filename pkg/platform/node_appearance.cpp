#include "pkg/platform/node_appearance.hpp"

#include <system_error>

#include "pkg/platform/node_appearance_detail.hpp"

namespace varnel::platform {

NodeAppearance nodeAppearance(const std::string& path) {
  NodeAppearance followed = detail::statusOf(path, true);
  if (followed.error != std::errc::no_such_file_or_directory) return followed;
  return detail::statusOf(path, false);
}

}  // namespace varnel::platform
