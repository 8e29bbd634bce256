#pragma once

#include <string>
#include <string_view>

namespace varnel::ctl {

// Text that names choose (a node's name, a process's, a description, a
// service's error) reaches a terminal only through these: any local process
// can name itself (prctl PR_SET_NAME) and hold a node, and anything may
// answer on the service's port, so such text may carry a terminal's
// commands (ECMA-48: OSC 0 retitles the window, OSC 52 fills the clipboard).

// As a terminal may show it without taking any of it for a command: the C0
// controls, DEL and each byte at which no well-formed UTF-8 sequence begins
// as "\xHH", the C1 controls (U+0080 to U+009F) as "\u00HH"; printable
// UTF-8 as it is. Tabs and line feeds are escaped too: ours are added around
// the text, never taken from it.
[[nodiscard]] std::string visibleText(std::string_view text);

// text with each byte at which no well-formed UTF-8 sequence (RFC 3629)
// begins replaced by U+FFFD, the rule of the service's JSON writer, so that
// a name read here and the same name read from the service are one string.
[[nodiscard]] std::string wellFormedText(std::string_view text);

// JSON text (as boost::json writes it from well-formed strings, its C0
// controls escaped already) with DEL and the C1 controls inside its strings
// written as \u escapes too: the same document, without a control byte.
[[nodiscard]] std::string withoutControlBytes(std::string_view json);

}  // namespace varnel::ctl
