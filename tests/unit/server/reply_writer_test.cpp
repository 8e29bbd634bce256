/*
 * Sends finished replies over a loopback connection that takes them in pieces, and compares what
 * the client received with the head followed by the body. The reply is written by a coroutine on
 * the pair's io_context, run by the test's own thread, while a second thread drains the client
 * end. The coroutine ends by shutting down the sending side, which is what lets the reader finish
 * and be joined. The second test first calls writeReplyAtOnce with nobody reading, then hands its
 * cursor to writeReply to carry on from there.
 */
#include "pkg/server/reply_writer.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
    // Zero means the other end has shut down and a negative value is an error. Both end the loop,
    // so a broken connection shows up later as a wrong size.
    if (n <= 0) return got;
    got.append(chunk, static_cast<std::size_t>(n));
  }
}

// A connected pair over loopback whose buffers are small enough that nearly
// every write the server makes stops short.
struct TightLoopback {
  // Declared before the sockets, so it is destroyed after them; both need their context while they
  // live.
  asio::io_context ioc;
  tcp::socket client{ioc};
  tcp::socket server{ioc};

  TightLoopback() {
    // Port 0 lets the system choose a free port, which local_endpoint() then gives to connect.
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const int small = 4096;
    ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The kernel completes the connection from the listen queue, so connect returns before accept
    // is called and one thread can do both.
    client.connect(acceptor.local_endpoint());
    server = acceptor.accept();
    ::setsockopt(server.native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // With no reader running, a blocking send could wait forever once the buffers are full; this
    // way it reports that it would block.
    server.non_blocking(true);
  }
};

// The client received the head and then the body, each byte once and in order.
void expectWholeReply(const std::string& received, const http::ReplyHead& head,
                      const std::string& body, const char* otherwise) {
  // The size is settled first because substr throws when the head's length lies beyond the end of
  // a short reply.
  ASSERT_EQ(received.size(), head.text.size() + body.size());
  EXPECT_EQ(received.substr(0, head.text.size()), head.text);
  // Compared as a bool, so that a mismatch does not print two bodies of a megabyte or more.
  EXPECT_TRUE(received.substr(head.text.size()) == body) << otherwise;
}

TEST(ReplyWriter, TextPartsTheKernelTakesInPiecesArriveWholeAndInOrder) {
  // More parts than one gathered write holds, each of its own bytes, through
  // buffers small enough that nearly every write stops inside a part.
  http::Response response;
  std::string body;
  for (int i = 0; i < 40; ++i) {
    // Lengths run from 40960 to 40999 and neighbouring parts differ in letter. Part 26 is 'a'
    // again but 26 bytes longer than part 0, so swapping the two also changes the body.
    const std::string part(40 * 1024 + i, static_cast<char>('a' + i % 26));
    response.write(part);
    body += part;
  }
  response.headers.set("Content-Type", "application/octet-stream");
  http::ReplyContext context;
  const http::ReplyHead head =
      http::finalizeReply(context, response, "Thu, 01 Jan 2026 00:00:00 GMT");

  TightLoopback pair;
  tcp::socket& server = pair.server;

  std::string received;
  // The reader needs its own thread: run() keeps this one until the reply is written, and that
  // cannot happen unless somebody empties the buffers.
  std::thread reader([&] { received = readAll(pair.client.native_handle()); });
  int moved = 0;
  bool sent = false;
  // Called only while run() is working on this thread, so the counter needs no lock.
  const ReplyProgress progress = [&] { ++moved; };
  asio::co_spawn(
      pair.ioc,
      [&]() -> asio::awaitable<void> {
        sent = co_await writeReply(server, head, response, progress);
        // Reached whether or not the write succeeded. Without it recv would go on waiting and the
        // join below would hang.
        server.shutdown(tcp::socket::shutdown_send);
      },
      asio::detached);
  pair.ioc.run();
  reader.join();

  EXPECT_TRUE(sent);
  expectWholeReply(received, head, body, "a part cut, repeated or out of order");
  EXPECT_GT(moved, 10) << "each take after the first is the reply moving";
}

// A file of the given bytes, already unlinked: the reply's segments keep it.
std::shared_ptr<const http::FileHandle> fileOf(const std::string& bytes) {
  // A writable array, because mkstemp puts the chosen name in place of the X's.
  char name[] = "/tmp/reply_writer_test.XXXXXX";
  const int fd = ::mkstemp(name);
  ::unlink(name);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return std::make_shared<const http::FileHandle>(fd);
}

// One reply and the result its first write must give, which also decides whether the test goes on
// to writeReply.
struct AtOnceCase {
  const char* name;
  // Fills the reply's body and returns the bytes it should put on the wire.
  std::function<std::string(http::Response&)> fill;
  WrittenAtOnce firstWrite;
};

TEST(ReplyWriter, WhatTheSocketDoesNotTakeAtOnceIsWrittenFromWhereItStopped) {
  const std::string fileBytes = [] {
    std::string bytes;
    // A cycle of 23 does not divide the usual block sizes: 4096 leaves a remainder of 2, so
    // resuming one block off gives other letters.
    for (int i = 0; i < 300 * 1024; ++i) bytes.push_back(static_cast<char>('A' + i % 23));
    return bytes;
  }();
  const std::vector<AtOnceCase> cases = {
      {"a short reply, taken whole",
       [](http::Response& response) {
         response.write("ok");
         return std::string("ok");
       },
       WrittenAtOnce::kDone},
      {"text parts, cut inside one",
       [](http::Response& response) {
         std::string body;
         for (int i = 0; i < 30; ++i) {
           const std::string part(10 * 1024 + i, static_cast<char>('a' + i));
           response.write(part);
           body += part;
         }
         return body;
       },
       WrittenAtOnce::kUnfinished},
      {"a file between text parts, cut inside the file",
       [&](http::Response& response) {
         response.write("before ");
         // Leaves out the file's first 7 and last 2 bytes, so ignoring either the offset or the
         // length changes the body.
         response.writeFile({fileOf(fileBytes), 7, fileBytes.size() - 9});
         const std::string after(50 * 1024, 'z');
         response.write(after);
         return "before " + fileBytes.substr(7, fileBytes.size() - 9) + after;
       },
       WrittenAtOnce::kUnfinished},
  };
  for (const AtOnceCase& c : cases) {
    SCOPED_TRACE(c.name);
    http::Response response;
    response.headers.set("Content-Type", "application/octet-stream");
    const std::string body = c.fill(response);
    const http::ReplyHead head =
        http::finalizeReply(http::ReplyContext{}, response, "Thu, 01 Jan 2026 00:00:00 GMT");

    TightLoopback pair;
    tcp::socket& server = pair.server;

    // Nothing is read yet: the socket takes what its buffers hold and no more.
    ReplyCursor cursor;
    int moved = 0;
    const ReplyProgress progress = [&] { ++moved; };
    // Checked before the reader thread exists, since returning past a thread that is not joined
    // would terminate the program.
    ASSERT_EQ(writeReplyAtOnce(server, head, response, cursor, progress), c.firstWrite);
    EXPECT_GT(cursor.sent, 0u);

    std::string received;
    std::thread reader([&] { received = readAll(pair.client.native_handle()); });
    // Starts true because a reply taken whole never calls writeReply.
    bool sent = true;
    asio::co_spawn(
        pair.ioc,
        [&]() -> asio::awaitable<void> {
          if (c.firstWrite == WrittenAtOnce::kUnfinished) {
            sent = co_await writeReply(server, head, response, progress, cursor);
          }
          server.shutdown(tcp::socket::shutdown_send);
        },
        asio::detached);
    pair.ioc.run();
    reader.join();

    EXPECT_TRUE(sent);
    expectWholeReply(received, head, body, "bytes lost or repeated at the cut");
  }
}

}  // namespace
}  // namespace varnel::server
