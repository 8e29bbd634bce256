/*
 * Holds no table of types: every lookup gives an empty view, and added text is ignored.
 */
#include "pkg/api/media_types.hpp"

namespace varnel::api {

MediaTypes MediaTypes::loadSystem() { return builtIn(); }
MediaTypes MediaTypes::builtIn() { return MediaTypes(); }
std::string_view MediaTypes::lookup(std::string_view) const { return {}; }
void MediaTypes::addMimeTypesText(std::string_view) {}

}  // namespace varnel::api
