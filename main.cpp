// Varnel: finds the serial device nodes of this machine and offers them, with
// the browser user interface, on http://localhost:19527.
//
// The composition root: builds the router and the server, prints the banner,
// opens the browser and runs until SIGINT or SIGTERM (exit status 0) or until
// the server can no longer serve (the failure line, exit status 1).

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/api/live/live_state.hpp"
#include "pkg/api/router.hpp"
#include "pkg/base/log.hpp"
#include "pkg/base/version.hpp"
#include "pkg/platform/open_browser.hpp"
#include "pkg/platform/open_file_limit.hpp"
#include "pkg/platform/process_signals.hpp"
#include "pkg/platform/usb_registry.hpp"
#include "pkg/server/asio_event_loop.hpp"
#include "pkg/server/http_server.hpp"
#include "pkg/usb/node_facts.hpp"
#include "pkg/usb/node_facts_collector.hpp"
#include "pkg/usb/node_facts_service.hpp"

namespace {

constexpr std::uint16_t kPort = 19527;
constexpr std::string_view kRule = "========================================\n";
constexpr std::string_view kShutdownLine = "\n正在关闭...\n";
constexpr std::string_view kStartFailure = "服务启动失败: ";

// "http://localhost:19527": where the browser is sent and the banner points.
std::string serviceAddress() { return "http://localhost:" + std::to_string(kPort); }

void printBanner() {
  // "  Varnel v0.2 - 芯片自动识别" and "  http://localhost:19527"
  const std::string title = "  Varnel v" + std::string(varnel::kShortVersion) + " - 芯片自动识别\n";
  const std::string address = "  " + serviceAddress() + "\n";
  using varnel::writeAll;
  for (std::string_view line :
       {kRule, std::string_view(title), kRule, std::string_view(address), kRule}) {
    writeAll(STDOUT_FILENO, line);
  }
}

void logStartFailure(const varnel::Error& err) {
  varnel::logLine(std::string(kStartFailure) + err.message());
}

}  // namespace

int main() {
  namespace asio = boost::asio;

  // One thread runs the loop, so it may skip its own locking (the node facts'
  // worker wakes it through a socket, never by posting to it); the signal set
  // is the only one in the program, as that mode requires.
  asio::io_context ioc(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE);
  // From here on SIGINT and SIGTERM only reach the signal set; one is enough.
  asio::signal_set shutdownSignals(ioc, SIGINT, SIGTERM);
  varnel::platform::ignoreProcessSignals();
  varnel::platform::raiseOpenFileLimit();

  // The node facts are collected on the loop's worker thread; at exit it is
  // left to itself, so a collection stuck in a dead mount cannot hold the
  // exit (the README says what still can).
  varnel::server::AsioEventLoop loop(ioc);
  // The system's registry is read with them, only after the devices changed.
  varnel::usb::NodeFactsService nodeFacts(
      loop, varnel::usb::NodeFactsCollector(varnel::usb::kDeviceDirectory,
                                            varnel::platform::readUsbRegistry));
  // The device state, kept current by the directory watch while the service
  // runs, and streamed to whoever listens.
  auto live = std::make_shared<varnel::api::LiveState>(loop, nodeFacts);
  const varnel::api::Router router = varnel::api::NewRouter(nodeFacts, kPort, live);
  varnel::server::HttpServer httpServer(
      ioc, kPort,
      [&router](const varnel::http::Request& r, varnel::http::Response& w) { router.serve(r, w); });

  // Before listen() on purpose: when another instance already holds the
  // port, this one still sends the browser to that instance's page, then
  // fails to bind and exits with status 1.
  printBanner();
  varnel::platform::openBrowser(serviceAddress());

  int exitStatus = 0;
  if (varnel::Error err = httpServer.listen()) {
    logStartFailure(err);
    return 1;
  }
  live->start();
  asio::co_spawn(ioc, httpServer.run(), [&](std::exception_ptr failure, varnel::Error err) {
    if (failure) err = varnel::Error("server task failed unexpectedly");
    logStartFailure(err);
    exitStatus = 1;
    ioc.stop();
  });
  shutdownSignals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    varnel::writeAll(STDOUT_FILENO, kShutdownLine);
    exitStatus = 0;
    ioc.stop();
  });
  ioc.run();
  return exitStatus;
}
