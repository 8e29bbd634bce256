#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnel::ctl {

// Whether text may be written into an exported YAML file at all: printable
// ASCII without '#', '{' or '}', never empty. labgrid reads its file as a
// Jinja2 template whose line statements start with '#' and whose comments
// with "##", so a '#' anywhere, or a "{{" / "{%", would change what it
// reads; a line feed would start a line of the text's own.
[[nodiscard]] bool isWritableYamlText(std::string_view text);

// text as a YAML 1.1 scalar that reads back as the same string: plain where
// nothing in it could be read as anything else (it starts with a letter or '/',
// holds only [A-Za-z0-9._:/+=@-], and is no word YAML 1.1 reads as a
// boolean or null), else in single quotes ("'0001'", "'yes'"); none when
// isWritableYamlText refuses it.
[[nodiscard]] std::optional<std::string> yamlScalar(std::string_view text);

}  // namespace varnel::ctl
