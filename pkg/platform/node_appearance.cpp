/*
 * Asks for the target's status first and for the path's own only when that is missing; a path that
 * does not exist fails both times.
 */
#include "pkg/platform/node_appearance.hpp"

#include <system_error>

#include "pkg/platform/node_appearance_detail.hpp"

namespace varnel::platform {

Result<NodeAppearance> nodeAppearance(const std::string& path) {
  Result<NodeAppearance> followed = detail::statusOf(path, true);
  if (followed.error().code() != std::errc::no_such_file_or_directory) return followed;
  return detail::statusOf(path, false);
}

}  // namespace varnel::platform
