#pragma once

#include "ctl/arguments.hpp"

namespace varnel::ctl {

// Where the verbs write: data on standard output, messages on standard
// error, each coloured or not.
struct Terminal {
  bool colourOut = false;
  bool colourErr = false;
};

// Each verb runs to its exit status.
[[nodiscard]] int runList(const Invocation& invocation, const Terminal& terminal);
[[nodiscard]] int runLatest(const Invocation& invocation, const Terminal& terminal);
[[nodiscard]] int runWho(const Invocation& invocation, const Terminal& terminal);
[[nodiscard]] int runWait(const Invocation& invocation, const Terminal& terminal);
[[nodiscard]] int runWatch(const Invocation& invocation, const Terminal& terminal);

}  // namespace varnel::ctl
