#pragma once

#include <cstddef>

#include "ctl/arguments.hpp"

namespace varnel::ctl {

// Where the verbs write: data on standard output, messages on standard
// error, each coloured or not.
struct Terminal {
  bool colourOut = false;
  bool colourErr = false;
  // Standard output's terminal width in characters; 0 when it is no terminal.
  std::size_t columns = 0;
};

// Each verb runs to its exit status.
[[nodiscard]] int runList(const Invocation& invocation, const Terminal& terminal);
[[nodiscard]] int runLatest(const Invocation& invocation, const Terminal& terminal);
[[nodiscard]] int runWho(const Invocation& invocation, const Terminal& terminal);
[[nodiscard]] int runWait(const Invocation& invocation, const Terminal& terminal);
[[nodiscard]] int runWatch(const Invocation& invocation, const Terminal& terminal);
[[nodiscard]] int runExport(const Invocation& invocation, const Terminal& terminal);

}  // namespace varnel::ctl
