#include "pkg/http/headers.hpp"

#include <algorithm>

namespace varnel::http {

void Headers::set(std::string_view name, std::string_view value) {
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
  if (first == fields_.end()) {
    add(name, value);
    return;
  }
  first->second.assign(value);
  fields_.erase(std::remove_if(std::next(first), fields_.end(),
                               [&](const Field& f) { return equalsIgnoreCase(f.first, name); }),
                fields_.end());
}

void Headers::add(std::string_view name, std::string_view value) {
  // A reply sets a few fields: one allocation for them, not one per growth.
  if (fields_.empty()) fields_.reserve(kUsualFields);
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::erase(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return equalsIgnoreCase(f.first, name); }),
                fields_.end());
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [fieldName, value] : fields_) {
    // The view points into the stored string, so changing the fields afterwards can leave it
    // dangling.
    if (equalsIgnoreCase(fieldName, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::size_t Headers::count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(fields_.begin(), fields_.end(),
                    [&](const Field& f) { return equalsIgnoreCase(f.first, name); }));
}

}  // namespace varnel::http
