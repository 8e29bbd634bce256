// varnelctl's reading of what answers on the service's port, which may be
// anything: never a crash, a body no larger than what came, and nothing read
// from it that reaches the terminal as a command, in list's text, its JSON
// or a message. A body framed by Content-Length, or in chunks as the input
// splits it (RFC 9112 sections 6.2 and 7.1), reads back whole.

#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "ctl/device.hpp"
#include "ctl/http_reply.hpp"
#include "ctl/output.hpp"
#include "ctl/service_json.hpp"
#include "fuzz/terminal_safe.hpp"
#include "pkg/base/text.hpp"

namespace {

using namespace varnel::ctl;
using varnel::Result;
using varnel::fuzz::checkTerminalSafe;
using varnel::fuzz::failWith;

constexpr const char* kTarget = "ctl_reply_fuzz";

void checkPrinted(const Snapshot& snapshot) {
  const std::vector<Device> boards = listOrder(groupBoards(groupTwins(snapshot.nodes)));
  checkTerminalSafe(kTarget, listText(boards, 0, false));
  const std::string document = listJson(boards, snapshot.holdersComplete);
  checkTerminalSafe(kTarget, document);
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(document, ec);
  if (ec || parsed.at("devices").as_array().size() != boards.size()) {
    failWith(kTarget, "list --json wrote no valid document", document);
  }
}

void checkBody(std::string_view body) {
  Result<Snapshot> snapshot = snapshotFromNodesReply(body);
  if (!snapshot.ok()) {
    checkTerminalSafe(kTarget, messageLine(snapshot.error().message()));
    return;
  }
  const varnel::Error described = addScanDescriptions(snapshot.value(), body);
  if (described) checkTerminalSafe(kTarget, messageLine(described.message()));
  checkPrinted(snapshot.value());
}

// The input as a body, in chunks whose lengths its own bytes choose, the
// sizes in either case and now and then with an extension.
void checkFraming(std::string_view body) {
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size();) {
    const auto pick = static_cast<unsigned char>(body[at]);
    const std::size_t length = std::min<std::size_t>(1 + pick % 61, body.size() - at);
    std::string size;
    for (std::size_t n = length; n > 0; n /= 16) {
      size.insert(size.begin(),
                  (pick & 1 ? varnel::kUpperHexDigits : varnel::kLowerHexDigits)[n % 16]);
    }
    chunked += size;
    if (pick % 7 == 0) chunked += ";name=value";
    chunked += "\r\n";
    chunked.append(body.substr(at, length));
    chunked += "\r\n";
    at += length;
  }
  chunked += "0\r\n\r\n";
  const std::string sized =
      "HTTP/1.0 201 Created\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      std::string(body) + "trailing bytes are no body";
  for (const std::string& raw : {chunked, sized}) {
    const Result<HttpReply> reply = parseHttpReply(raw);
    if (!reply.ok()) failWith(kTarget, reply.error().message().c_str(), raw);
    if (reply.value().body != body) failWith(kTarget, "the body did not read back", raw);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const Result<HttpReply> reply = parseHttpReply(raw);
  if (!reply.ok()) {
    checkTerminalSafe(kTarget, messageLine(reply.error().message()));
  } else {
    if (reply.value().body.size() > size) failWith(kTarget, "a body larger than the reply", raw);
    if (reply.value().status < 0 || reply.value().status > 999) {
      failWith(kTarget, "a status that is not three digits", raw);
    }
    checkBody(reply.value().body);
  }
  checkBody(raw);
  checkFraming(raw);
  return 0;
}
