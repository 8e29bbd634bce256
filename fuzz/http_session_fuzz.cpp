// One connection of the HTTP server, in process: the input goes to the server
// as the raw bytes of a client (any number of pipelined requests), then the
// client half-closes and reads everything the server sends back. The
// connection must end on its own, and the reply stream must consist of
// HTTP/1.1 replies framed so that a client can find where each one ends,
// with nothing after a reply that announces the connection's close.
//
// The handler is the service's real router over a small web root and device
// directory, so that file streaming, ranges, listings and redirects all run.

#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/scratch_dir.hpp"
#include "pkg/api/files/file_server.hpp"
#include "pkg/api/files/media_types.hpp"
#include "pkg/api/router.hpp"
#include "pkg/base/text.hpp"
#include "pkg/server/connection.hpp"
#include "pkg/server/connection_registry.hpp"
#include "pkg/server/request_handler.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Far beyond what one input takes; only a connection that never ends runs
// into it.
constexpr auto kHangLimit = std::chrono::seconds(10);

[[noreturn]] void fail(const char* what, std::string_view replies) {
  std::fprintf(stderr, "http_session_fuzz: %s\n--- replies (%zu bytes) ---\n%.*s\n", what,
               replies.size(), static_cast<int>(std::min<std::size_t>(replies.size(), 4096)),
               replies.data());
  std::abort();
}

std::string makeTempTree() {
  const std::string dir = makeScratchDir("varnel-session-fuzz");
  const std::string& base = dir;
  const std::string web = base + "/web";
  mkdir(web.c_str(), 0755);
  mkdir((web + "/app").c_str(), 0755);
  mkdir((web + "/empty").c_str(), 0755);
  mkdir((base + "/dev").c_str(), 0755);
  std::ofstream(web + "/index.html") << "<!doctype html><title>Varnel</title>\n";
  std::ofstream(web + "/app/main.js") << "console.log('x');\n";
  std::ofstream(web + "/notes") << "plain text without an extension\n";
  std::ofstream(web + "/blank.txt");
  std::ofstream big(web + "/big.bin");
  for (int i = 0; i < 20000; ++i) big << "0123456789abcdef";
  std::ofstream(base + "/dev/cu.usbserial-1420");
  std::ofstream(base + "/dev/tty.usbserial-1420");
  return base;
}

struct Fixture {
  std::string base = makeTempTree();
  varnel::api::Router router{
      varnel::api::NewHandler(base + "/dev"),
      varnel::api::FileServer(base + "/web", varnel::api::MediaTypes::builtIn())};
  varnel::server::RequestHandler handler =
      [this](const varnel::http::Request& r, varnel::http::Response& w) { router.serve(r, w); };
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::shared_ptr<varnel::server::ConnectionRegistry> registry = [this] {
    auto made = std::make_shared<varnel::server::ConnectionRegistry>();
    made->startAccepting(acceptor.native_handle(), varnel::server::Connection::restingBytes(),
                         varnel::server::Connection::idleBytes());
    return made;
  }();
};

Fixture& fixture() {
  static Fixture* instance = new Fixture();  // lives for the process; never torn down
  return *instance;
}

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.substr(at, prefix.size()) == prefix;
}

// Whether what is left at the end could be the cut-off start of a reply,
// as when the server resets the connection while bytes are in flight.
bool truncatedStatusLine(std::string_view rest) {
  constexpr std::string_view kVersion = "HTTP/1.1 ";
  return rest.size() < kVersion.size() && kVersion.substr(0, rest.size()) == rest;
}

struct Head {
  int status = 0;
  std::optional<std::uint64_t> contentLength;
  bool close = false;
};

std::optional<Head> parseHead(std::string_view head) {
  // "HTTP/1.1 ddd reason"
  if (head.size() < 13 || (head[12] != ' ' && head[12] != '\r')) return std::nullopt;
  Head result;
  for (std::size_t i = 9; i < 12; ++i) {
    if (head[i] < '0' || head[i] > '9') return std::nullopt;
    result.status = result.status * 10 + (head[i] - '0');
  }
  std::size_t line = head.find("\r\n");
  while (line != std::string_view::npos && line + 2 < head.size()) {
    const std::size_t start = line + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view field = head.substr(start, end - start);
    line = end;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = field.substr(0, colon);
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (varnel::equalsIgnoreCase(name, "Content-Length")) {
      if (result.contentLength) return std::nullopt;  // a second length makes framing ambiguous
      std::uint64_t length = 0;
      if (value.empty()) return std::nullopt;
      for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
      }
      result.contentLength = length;
    } else if (varnel::equalsIgnoreCase(name, "Connection") &&
               varnel::equalsIgnoreCase(value, "close")) {
      result.close = true;
    } else if (varnel::equalsIgnoreCase(name, "Transfer-Encoding")) {
      return std::nullopt;  // the server always knows the whole body
    }
  }
  return result;
}

// Walks the reply stream reply by reply. A reply with a Content-Length is
// followed either by that many body bytes or, answering HEAD, by none; the
// next reply (or the end) tells which.
void checkReplies(std::string_view replies) {
  constexpr std::string_view kVersion = "HTTP/1.1 ";
  std::size_t pos = 0;
  while (pos < replies.size()) {
    if (!startsWith(replies, pos, kVersion)) {
      if (truncatedStatusLine(replies.substr(pos))) return;
      fail("a reply that does not begin with \"HTTP/1.1 \"", replies);
    }
    const std::size_t headEnd = replies.find("\r\n\r\n", pos);
    if (headEnd == std::string_view::npos) return;  // cut off by a reset
    const auto head = parseHead(replies.substr(pos, headEnd + 2 - pos));
    if (!head) fail("a reply head that does not parse", replies);
    const std::size_t bodyStart = headEnd + 4;
    std::size_t next = bodyStart;
    const bool bodyless = head->status / 100 == 1 || head->status == 204 || head->status == 304;
    if (!head->contentLength && !bodyless && head->close) {
      return;  // the body runs to the end of the connection
    }
    if (!head->contentLength && !bodyless && bodyStart < replies.size() &&
        !startsWith(replies, bodyStart, kVersion) &&
        !truncatedStatusLine(replies.substr(bodyStart))) {
      // Only a reply to HEAD may leave out the length, and it has no body.
      fail("a persistent reply with a body but no Content-Length", replies);
    }
    if (head->contentLength && !bodyless) {
      const std::uint64_t length = *head->contentLength;
      const bool fullBody = length <= replies.size() - bodyStart;
      const std::size_t afterBody = fullBody ? bodyStart + length : replies.size();
      if (fullBody && (afterBody == replies.size() || startsWith(replies, afterBody, kVersion) ||
                       truncatedStatusLine(replies.substr(afterBody)))) {
        next = afterBody;
      } else if (bodyStart == replies.size() || startsWith(replies, bodyStart, kVersion)) {
        next = bodyStart;  // the reply to a HEAD request
      } else if (!fullBody) {
        return;  // cut off by a reset
      } else {
        fail("a body longer than its Content-Length", replies);
      }
    }
    if (head->close && next < replies.size()) fail("bytes after a closing reply", replies);
    pos = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  tcp::socket client(f.ioc);
  client.connect(f.acceptor.local_endpoint());
  tcp::socket server = f.acceptor.accept();
  // As the server sets it on every accepted connection; without it small
  // writes wait for delayed acknowledgements.
  server.set_option(tcp::no_delay(true));
  client.set_option(tcp::no_delay(true));

  bool writerDone = false, readerDone = false;
  std::string replies;

  varnel::server::serveConnection(std::move(server), &f.handler, f.registry);
  asio::co_spawn(
      f.ioc,
      [&]() -> asio::awaitable<void> {
        boost::system::error_code ec;
        co_await asio::async_write(client, asio::buffer(input),
                                   asio::redirect_error(asio::use_awaitable, ec));
        client.shutdown(tcp::socket::shutdown_send, ec);
        writerDone = true;
      },
      asio::detached);
  asio::co_spawn(
      f.ioc,
      [&]() -> asio::awaitable<void> {
        char chunk[16384];
        while (true) {
          boost::system::error_code ec;
          const std::size_t n = co_await client.async_read_some(
              asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
          replies.append(chunk, n);
          if (ec) break;
        }
        readerDone = true;
      },
      asio::detached);

  f.ioc.restart();
  f.ioc.run_for(kHangLimit);
  // Out of work only once the server's side has ended too: until then it
  // waits on its socket.
  if (!f.ioc.stopped() || !readerDone || !writerDone) fail("the connection did not end", replies);

  // Reset rather than close, so that no TIME_WAIT entries pile up over
  // millions of runs.
  boost::system::error_code ignored;
  client.set_option(tcp::socket::linger(true, 0), ignored);
  client.close(ignored);

  checkReplies(replies);
  return 0;
}
