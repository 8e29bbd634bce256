#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::api {

// File-name extension (".html", compared without regard to case) to content
// type. Built at start-up and only read afterwards.
class MediaTypes {
 public:
  // The built-in table, extended and overridden by the system's mime.types
  // (/etc/mime.types where it exists).
  [[nodiscard]] static MediaTypes loadSystem();
  // The built-in table alone.
  [[nodiscard]] static MediaTypes builtIn();

  // ext includes the dot; "" when the table has no entry.
  [[nodiscard]] std::string_view lookup(std::string_view ext) const;

  // Adds the entries of a mime.types file's text ("type ext ext ..." lines).
  void addMimeTypesText(std::string_view text);

 private:
  std::map<std::string, std::string, std::less<>> byExtension_;  // lower-case keys
};

}  // namespace varnel::api
