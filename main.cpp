// Varnel: finds the serial device nodes of this machine and offers them, with
// the browser user interface, on http://localhost:19527.
//
// The composition root of the console service: on every address of the
// machine, the page from ./web, the browser opened at start (the service
// itself is pkg/app's runService, shared with varneld).

#include <string>

#include "pkg/app/service.hpp"
#include "pkg/base/version.hpp"

namespace {

// "  Varnel v0.2 - 芯片自动识别" and "  http://localhost:19527" between rules.
std::string banner() {
  const std::string rule = "========================================\n";
  return rule + "  Varnel v" + std::string(varnel::kShortVersion) + " - 芯片自动识别\n" + rule +
         "  " + varnel::app::serviceAddress() + "\n" + rule;
}

}  // namespace

int main() {
  varnel::app::ServiceSettings settings;
  settings.scope = varnel::server::ListenScope::kEveryAddress;
  settings.opensBrowser = true;
  settings.webRoot = "web";
  settings.banner = banner();
  return varnel::app::runService(settings);
}
