#pragma once

// What varnelctl prints, checked as a terminal would take it: line feeds of
// its own, and otherwise printable, well-formed UTF-8 without a C0 or C1
// control or DEL, so that no peer's or name's bytes reach the terminal as a
// command.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ctl/visible_text.hpp"

namespace varnel::fuzz {

[[noreturn]] inline void failWith(const char* target, const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %s\n[%.*s]\n", target, what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

inline void checkTerminalSafe(const char* target, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) failWith(target, "a control byte printed", text);
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      failWith(target, "a C1 control printed", text);
    }
  }
  if (ctl::wellFormedText(text) != text) failWith(target, "ill-formed UTF-8 printed", text);
}

}  // namespace varnel::fuzz
