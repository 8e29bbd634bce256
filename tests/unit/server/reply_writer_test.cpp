#include "pkg/server/reply_writer.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <thread>

#include "pkg/http/reply_head.hpp"

namespace varnel::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Everything the client end receives until the server's end closes.
std::string readAll(int fd) {
  std::string got;
  char chunk[1500];
  while (true) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return got;
    got.append(chunk, static_cast<std::size_t>(n));
  }
}

TEST(ReplyWriter, TextPartsTheKernelTakesInPiecesArriveWholeAndInOrder) {
  // More parts than one gathered write holds, each of its own bytes, through
  // buffers small enough that nearly every write stops inside a part.
  http::Response response;
  std::string body;
  for (int i = 0; i < 40; ++i) {
    const std::string part(40 * 1024 + i, static_cast<char>('a' + i % 26));
    response.write(part);
    body += part;
  }
  response.headers.set("Content-Type", "application/octet-stream");
  http::ReplyContext context;
  const http::ReplyHead head =
      http::finalizeReply(context, response, "Thu, 01 Jan 2026 00:00:00 GMT");

  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(ioc);
  const int small = 4096;
  ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  ::setsockopt(server.native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  server.non_blocking(true);

  std::string received;
  std::thread reader([&] { received = readAll(client.native_handle()); });
  int moved = 0;
  bool sent = false;
  const ReplyProgress progress = [&] { ++moved; };
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        sent = co_await writeReply(server, head, response, progress);
        server.shutdown(tcp::socket::shutdown_send);
      },
      asio::detached);
  ioc.run();
  reader.join();

  EXPECT_TRUE(sent);
  ASSERT_EQ(received.size(), head.text.size() + body.size());
  EXPECT_EQ(received.substr(0, head.text.size()), head.text);
  EXPECT_TRUE(received.substr(head.text.size()) == body) << "a part cut, repeated or out of order";
  EXPECT_GT(moved, 10) << "each take after the first is the reply moving";
}

}  // namespace
}  // namespace varnel::server
