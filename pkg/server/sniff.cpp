/*
 * Reports UTF-8 plain text for any body, without reading it.
 */
#include "pkg/server/sniff.hpp"

namespace varnel::server {

std::string_view detectContentType(std::string_view) { return "text/plain; charset=utf-8"; }

}  // namespace varnel::server
