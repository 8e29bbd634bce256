// varneld: the always-on Varnel, for a user's service manager (systemd's
// user instance, launchd through `brew services`).
//
// The composition root of the same service as varnel's, but for this
// machine's programs alone (127.0.0.1 and ::1), with no browser opened, and
// the page installed beside the executable (../share/varnel/web), else ./web.

#include <string>

#include "pkg/app/service.hpp"
#include "pkg/app/web_root.hpp"
#include "pkg/base/version.hpp"

namespace {

// The title, both loopback addresses and the directory served, between rules.
std::string banner(const std::string& webRoot) {
  const std::string rule = "========================================\n";
  const std::string port = std::to_string(varnel::app::kServicePort);
  return rule + "  varneld v" + std::string(varnel::kShortVersion) + " - 芯片自动识别\n" + rule +
         "  仅限本机: http://127.0.0.1:" + port + " 与 http://[::1]:" + port + "\n" +
         "  网页目录: " + webRoot + "\n" + rule;
}

}  // namespace

int main() {
  varnel::app::ServiceSettings settings;
  settings.scope = varnel::server::ListenScope::kLoopback;
  settings.opensBrowser = false;
  settings.webRoot = varnel::app::webRootOfThisProcess();
  settings.banner = banner(settings.webRoot);
  return varnel::app::runService(settings);
}
