// varnelctl: the serial ports of this machine for scripts and terminals. Asks
// the Varnel service when it runs, and otherwise looks by itself with the
// same code; never opens a serial node.
//
// The composition root: reads the arguments, sets up Ctrl-C and colour, and
// runs the verb.

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/arguments.hpp"
#include "ctl/exit_status.hpp"
#include "ctl/output.hpp"
#include "ctl/verbs.hpp"
#include "pkg/base/log.hpp"
#include "pkg/base/version.hpp"

namespace {

// Ctrl-C ends a wait or a watch at once: nothing is left to tidy, and _exit
// is safe in a signal handler.
extern "C" void exitInterrupted(int) { ::_exit(varnel::ctl::kExitInterrupted); }

void onInterrupt() {
  struct sigaction action {};
  action.sa_handler = exitInterrupted;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

// Standard output's terminal width: the terminal's own, else COLUMNS as a
// shell exports it; 0 when standard output is no terminal.
std::size_t terminalColumns() {
  if (::isatty(STDOUT_FILENO) != 1) return 0;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const char* columns = std::getenv("COLUMNS");
  const long fromShell = columns == nullptr ? 0 : std::strtol(columns, nullptr, 10);
  return fromShell > 0 ? static_cast<std::size_t>(fromShell) : 80;
}

int usageError(const std::string& message) {
  varnel::writeAll(STDERR_FILENO, varnel::ctl::messageLine(message) + varnel::ctl::commandUsage());
  return varnel::ctl::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varnel::ctl;
  onInterrupt();
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  varnel::Result<Invocation> parsed = parseArguments(args);
  if (!parsed.ok()) return usageError(parsed.error().message());
  const Invocation& invocation = parsed.value();

  switch (invocation.kind) {
    case Invocation::Kind::kHelp:
      varnel::writeAll(STDOUT_FILENO,
                       invocation.verb ? verbHelp(*invocation.verb) : commandUsage());
      return kExitFound;
    case Invocation::Kind::kVersion:
      varnel::writeAll(STDOUT_FILENO, "varnelctl " + std::string(varnel::kVersion) + "\n");
      return kExitFound;
    case Invocation::Kind::kRun:
      break;
  }

  const Terminal terminal{
      .colourOut =
          colourWanted(::isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"), std::getenv("TERM")),
      .colourErr =
          colourWanted(::isatty(STDERR_FILENO) == 1, std::getenv("NO_COLOR"), std::getenv("TERM")),
      .columns = terminalColumns(),
  };
  switch (*invocation.verb) {
    case Verb::kList:
      return runList(invocation, terminal);
    case Verb::kLatest:
      return runLatest(invocation, terminal);
    case Verb::kWho:
      return runWho(invocation, terminal);
    case Verb::kWait:
      return runWait(invocation, terminal);
    case Verb::kWatch:
      return runWatch(invocation, terminal);
    case Verb::kExport:
      return runExport(invocation, terminal);
  }
  return kExitUsage;
}
