#include "pkg/app/service.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <exception>
#include <memory>
#include <string_view>

#include "pkg/api/live/live_state.hpp"
#include "pkg/api/router.hpp"
#include "pkg/base/log.hpp"
#include "pkg/platform/open_browser.hpp"
#include "pkg/platform/open_file_limit.hpp"
#include "pkg/platform/process_signals.hpp"
#include "pkg/platform/usb_registry.hpp"
#include "pkg/server/asio_event_loop.hpp"
#include "pkg/usb/node_facts.hpp"
#include "pkg/usb/node_facts_collector.hpp"
#include "pkg/usb/node_facts_service.hpp"

namespace varnel::app {

namespace {

constexpr std::string_view kShutdownLine = "\n正在关闭...\n";
constexpr std::string_view kStartFailure = "服务启动失败: ";

void logStartFailure(const Error& err) { logLine(std::string(kStartFailure) + err.message()); }

}  // namespace

std::string serviceAddress() { return "http://localhost:" + std::to_string(kServicePort); }

int runService(const ServiceSettings& settings) {
  namespace asio = boost::asio;

  // One thread runs the loop, so it may skip its own locking (the node facts'
  // worker wakes it through a socket, never by posting to it); the signal set
  // is the only one in the program, as that mode requires.
  asio::io_context ioc(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE);
  // From here on SIGINT and SIGTERM only reach the signal set; one is enough.
  asio::signal_set shutdownSignals(ioc, SIGINT, SIGTERM);
  platform::ignoreProcessSignals();
  platform::raiseOpenFileLimit();

  // The node facts are collected on the loop's worker thread; at exit it is
  // left to itself, so a collection stuck in a dead mount cannot hold the
  // exit (the README says what still can).
  server::AsioEventLoop loop(ioc);
  // The system's registry is read with them, only after the devices changed.
  usb::NodeFactsService nodeFacts(
      loop, usb::NodeFactsCollector(usb::kDeviceDirectory, platform::readUsbRegistry));
  // The device state, kept current by the directory watch while the service
  // runs, and streamed to whoever listens.
  auto live = std::make_shared<api::LiveState>(loop, nodeFacts);
  const api::Router router = api::NewRouter(nodeFacts, kServicePort, live, settings.webRoot);
  server::HttpServer httpServer(
      ioc, kServicePort,
      [&router](const http::Request& r, http::Response& w) { router.serve(r, w); }, settings.scope);

  // Before listen() on purpose: when another instance already holds the
  // port, this one still sends the browser to that instance's page, then
  // fails to bind and exits with status 1.
  writeAll(STDOUT_FILENO, settings.banner);
  if (settings.opensBrowser) platform::openBrowser(serviceAddress());

  int exitStatus = 0;
  if (Error err = httpServer.listen()) {
    logStartFailure(err);
    return 1;
  }
  live->start();
  asio::co_spawn(ioc, httpServer.run(), [&](std::exception_ptr failure, Error err) {
    if (failure) err = Error("server task failed unexpectedly");
    logStartFailure(err);
    exitStatus = 1;
    ioc.stop();
  });
  shutdownSignals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    writeAll(STDOUT_FILENO, kShutdownLine);
    exitStatus = 0;
    ioc.stop();
  });
  ioc.run();
  return exitStatus;
}

}  // namespace varnel::app
