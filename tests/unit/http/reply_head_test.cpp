/*
 * Checks how a reply's head is completed from what a handler left in a Response, and how a
 * Response keeps its body. The table test runs each handler on a fresh Response, hands it to
 * finalizeReply with a ReplyContext and a fixed date, and compares the whole head as text,
 * together with the flags for sending the body and ending the connection. Field order is part of
 * the result: the handler's fields come first as they were set, then the added type, length, date
 * and Connection. The FileBody tests mix text with ranges of a file and look at the leading text,
 * the memory held and the total size.
 */
#include "pkg/http/reply_head.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace varnel::http {
namespace {

// Passed in instead of read from a clock, so that whole heads can be compared as exact strings.
constexpr const char* kDate = "Tue, 15 Dec 2026 09:00:00 GMT";
const std::string kDateLine = std::string("Date: ") + kDate + "\r\n";

// The default context is a request that wants the body and leaves the connection open afterwards.
ReplyContext get11() { return {}; }
ReplyContext head11() {
  ReplyContext c;
  c.headRequest = true;
  return c;
}
// The context holds the opposite of keep-alive: http10(true) leaves lastRequest false. The reply
// must then confirm keep-alive in words, because an HTTP/1.0 connection closes by default.
ReplyContext http10(bool keepAlive) {
  ReplyContext c;
  c.version = 10;
  c.lastRequest = !keepAlive;
  return c;
}

TEST(FinalizeReply, CompletesTheHeadAsTheClientNeedsIt) {
  struct Case {
    const char* name;
    ReplyContext context;
    std::function<void(Response&)> handler;
    std::string head;  // without the final empty line
    // Also false for an empty body, where there is nothing to send even for a GET.
    bool sendBody;
    bool close;
  };
  const Case cases[] = {
      {"sniffed text, length and date", get11(), [](Response& w) { w.write("hello"); },
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n" +
           kDateLine,
       true, false},
      {"the handler's type and order are kept", get11(),
       [](Response& w) {
         w.headers.set("X-First", "1");
         w.headers.set("Content-Type", "application/json");
         // The text looks like HTML, so the kept application/json shows that sniffing does not
         // replace a type the handler set.
         w.write("<html>");
       },
       "HTTP/1.1 200 OK\r\nX-First: 1\r\nContent-Type: application/json\r\nContent-Length: 6\r\n" +
           kDateLine,
       true, false},
      {"empty body has length zero and no type", get11(), [](Response&) {},
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + kDateLine, false, false},
      {"the handler's date and length win", get11(),
       [](Response& w) {
         w.headers.set("Date", "yesterday");
         // Equal to the three bytes written, so the connection stays open; a later case declares 2
         // for the same body and closes.
         w.headers.set("Content-Length", "3");
         w.headers.set("Content-Type", "a/b");
         w.write("abc");
       },
       "HTTP/1.1 200 OK\r\nDate: yesterday\r\nContent-Length: 3\r\nContent-Type: a/b\r\n", true,
       false},
      {"HEAD measures the body it does not send", head11(),
       [](Response& w) {
         w.headers.set("Content-Type", "a/b");
         w.write("abcd");
       },
       "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nContent-Length: 4\r\n" + kDateLine, false, false},
      {"HEAD without a body has no length", head11(),
       [](Response& w) { w.headers.set("Content-Type", "a/b"); },
       "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\n" + kDateLine, false, false},
      {"HEAD keeps a length the handler set", head11(),
       [](Response& w) { w.headers.set("Content-Length", "1000"); },
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n" + kDateLine, false, false},
      {"304 drops length and body", get11(),
       [](Response& w) {
         w.status = 304;
         // Neither this field nor the ten bytes written below reach the head, and no type is
         // sniffed from them.
         w.headers.set("Content-Length", "10");
         w.write("0123456789");
       },
       "HTTP/1.1 304 Not Modified\r\n" + kDateLine, false, false},
      {"204 has neither", get11(), [](Response& w) { w.status = 204; },
       "HTTP/1.1 204 No Content\r\n" + kDateLine, false, false},
      {"HTTP/1.0 keep-alive is confirmed", http10(true),
       [](Response& w) { w.headers.set("Content-Type", "a/b"); },
       "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nContent-Length: 0\r\n" + kDateLine +
           "Connection: keep-alive\r\n",
       false, false},
      {"HTTP/1.0 without keep-alive closes", http10(false),
       [](Response& w) { w.headers.set("Content-Type", "a/b"); },
       "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nContent-Length: 0\r\n" + kDateLine +
           "Connection: close\r\n",
       false, true},
      {"the handler asks to close", get11(),
       [](Response& w) {
         w.status = 400;
         // The field stays where the handler put it, ahead of the length, and also sets
         // endsConnection; no second Connection line is added.
         w.headers.set("Connection", "close");
       },
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n" + kDateLine, false,
       true},
      {"a Connection field saying close is kept once", get11(),
       [](Response& w) { w.headers.set("Connection", "Upgrade, Close"); },
       "HTTP/1.1 200 OK\r\nConnection: Upgrade, Close\r\nContent-Length: 0\r\n" + kDateLine, false,
       true},
      {"the last request on the connection",
       [] {
         ReplyContext c;
         c.lastRequest = true;
         return c;
       }(),
       [](Response& w) {
         // Contradicts lastRequest, which wins: this field is dropped and "Connection: close" is
         // added after the date.
         w.headers.set("Connection", "keep-alive");
         w.status = 307;
       },
       "HTTP/1.1 307 Temporary Redirect\r\nContent-Length: 0\r\n" + kDateLine +
           "Connection: close\r\n",
       false, true},
      {"a wrong declared length closes afterwards", get11(),
       [](Response& w) {
         // One byte less than is written. The declared length is kept, but the connection must
         // end: a client counting 2 bytes would take the third for the start of the next reply.
         w.headers.set("Content-Length", "2");
         w.headers.set("Content-Type", "a/b");
         w.write("abc");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: a/b\r\n" + kDateLine +
           "Connection: close\r\n",
       true, true},
      {"reason phrases", get11(), [](Response& w) { w.status = 416; },
       "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Length: 0\r\n" + kDateLine, false,
       false},
      {"unregistered status", get11(), [](Response& w) { w.status = 599; },
       "HTTP/1.1 599 status code 599\r\nContent-Length: 0\r\n" + kDateLine, false, false},
      {"impossible status", get11(), [](Response& w) { w.status = 42; },
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n" + kDateLine, false, false},
      {"no reply splitting", get11(),
       [](Response& w) {
         // CR and LF each become a space, so the text after them stays part of the Location value
         // and cannot start a field of its own.
         w.headers.set("Location", "/a\r\nSet-Cookie: x=1");
         // A name with a space in it, like the empty name below, is left out of the head.
         w.headers.set("Bad Name", "v");
         w.headers.set("", "v");
       },
       "HTTP/1.1 200 OK\r\nLocation: /a  Set-Cookie: x=1\r\nContent-Length: 0\r\n" + kDateLine,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response response;
    c.handler(response);
    const ReplyHead head = finalizeReply(c.context, response, kDate);
    // The table omits the empty line that ends a head, so it is added here. Comparing the whole
    // text also catches a field that should not be there.
    EXPECT_EQ(head.text, c.head + "\r\n");
    EXPECT_EQ(head.sendBody, c.sendBody);
    EXPECT_EQ(head.endsConnection, c.close);
  }
}

class FileBody : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/varnel-reply-XXXXXX";
    const int fd = ::mkstemp(name);
    // Nothing below works without a descriptor, so the fixture stops here. The name is removed
    // right after, while the open descriptor keeps the file usable, so no file stays behind in
    // /tmp.
    ASSERT_GE(fd, 0);
    ::unlink(name);
    file_ = std::make_shared<FileHandle>(fd);
    // 31 bytes, so the ranges of 9 bytes from offset 0 used below lie inside the file.
    const std::string content = "<!DOCTYPE html><title>t</title>";
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  }
  std::shared_ptr<FileHandle> file_;
};

// Handlers that send files name their type; sniffing looks only at the text a
// handler wrote before anything else.
TEST_F(FileBody, PrefixIsTheLeadingText) {
  Response response;
  response.write("ab");
  response.writeFile({file_, 0, 9});
  response.write("cd");
  EXPECT_EQ(bodyPrefix(response, 512), "ab");
  // The second argument caps the prefix, even in the middle of a text part.
  EXPECT_EQ(bodyPrefix(response, 1), "a");
  Response fileFirst;
  fileFirst.writeFile({file_, 0, 9});
  fileFirst.write("<html>");
  // Text that follows a file part does not count as leading text.
  EXPECT_EQ(bodyPrefix(fileFirst, 512), "");
}

// A reply of many parts (byte ranges) holds each text part at its size,
// whatever room the text was built with; only a body's first text is taken
// as it is, without a copy.
TEST_F(FileBody, TextPartsHoldTheirBytesAndTheFirstIsTakenWhole) {
  auto roomy = [](std::string_view text) {
    std::string built;
    // Far more room than the text needs, so that a part kept with its spare room shows up in
    // heldBytes.
    built.reserve(4096);
    built.append(text);
    return built;
  };
  Response response;
  std::string first = roomy("--mark");
  // Taken before the move. With this much room the string's bytes are on the heap, so a move hands
  // over the same address, while a copy would change it.
  const char* firstBytes = first.data();
  response.write(std::move(first));
  const std::uint64_t withFirst = response.heldBytes();
  // Held bytes count the room, not just the 6 bytes of text.
  EXPECT_GE(withFirst, 4096u);
  for (int i = 0; i < 8; ++i) {
    response.writeFile({file_, 0, 9});
    response.write(roomy("\r\n--mark\r\nContent-Range: bytes 0-8/31\r\n\r\n"));
  }
  EXPECT_EQ(std::get<std::string>(response.body().front()).data(), firstBytes);
  // Eight parts that kept their room would add at least 8 * 4096 = 32768 bytes; the limit here is
  // 4096.
  EXPECT_LT(response.heldBytes() - withFirst, 8 * 512u);
  // 6 bytes of first text, then eight times 9 file bytes and 41 text bytes: 406 in all.
  EXPECT_EQ(response.bodySize(), 6 + 8 * (9 + 41u));
}

}  // namespace
}  // namespace varnel::http
