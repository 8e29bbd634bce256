#include "pkg/http/request_parser.hpp"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <string>
#include <string_view>

#include "pkg/http/headers.hpp"

namespace varnel::http {

namespace http = boost::beast::http;
using error_code = boost::system::error_code;

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeChar(char c) {
  return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The length of a leading "scheme://" (RFC 3986 section 3.1), or 0.
std::size_t schemeAndSlashesLength(std::string_view target) {
  if (target.empty() || !isAlpha(target.front())) return 0;
  std::size_t n = 1;
  while (n < target.size() && isSchemeChar(target[n])) ++n;
  return target.substr(n, 3) == "://" ? n + 3 : 0;
}

// The rejection a parse failure is answered with.
Rejection rejectionFor(const error_code& ec) {
  switch (static_cast<http::error>(ec.value())) {
    case http::error::header_limit:
    case http::error::buffer_overflow:
      return Rejection::kHeaderTooLarge;
    case http::error::bad_field:
      return Rejection::kInvalidHeaderName;
    case http::error::bad_value:
      return Rejection::kInvalidHeaderValue;
    case http::error::bad_transfer_encoding:
      return Rejection::kUnsupportedTransferEncoding;
    default:
      return Rejection::kBadRequest;
  }
}

// A put's outcome: Beast asks for more with need_more, or with no error and
// the part not done yet.
ParseStep stepOf(std::size_t used, const error_code& ec, bool done) {
  if (ec && ec != http::error::need_more) {
    return {used, ParseStep::State::kFailed, rejectionFor(ec)};
  }
  return {used, !ec && done ? ParseStep::State::kDone : ParseStep::State::kNeedMore};
}

}  // namespace

std::string_view originFormOf(std::string_view target) {
  const std::size_t prefix = schemeAndSlashesLength(target);
  if (prefix == 0) return target;
  const std::string_view rest = target.substr(prefix);
  const std::size_t pathStart = rest.find_first_of("/?");
  return pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
}

std::optional<std::string_view> authorityOf(std::string_view target) {
  const std::size_t prefix = schemeAndSlashesLength(target);
  if (prefix == 0) return std::nullopt;
  const std::string_view rest = target.substr(prefix);
  return rest.substr(0, rest.find_first_of("/?"));
}

bool unfinishedBodyLineTooLong(std::string_view pending) {
  // The line ending of the chunk data before it comes first.
  if (pending.substr(0, 2) == "\r\n") pending.remove_prefix(2);
  const std::size_t lineEnd = pending.find("\r\n");
  if (lineEnd == std::string_view::npos) return pending.size() > kMaxChunkLineBytes;
  // A complete line still waiting is the last chunk's: its trailers follow.
  return lineEnd > kMaxChunkLineBytes || pending.size() > kMaxHeaderBytes;
}

RequestParser::BeastParser::BeastParser(Request& request) : request_(request) {
  header_limit(kMaxHeaderBytes);
  // Bodies are counted and dropped, never held, so their size needs no cap
  // here; the connection decides how much it is willing to skip.
  body_limit(boost::none);
}

RequestParser::RequestParser(Request& request) : parser_(request) {}

ParseStep RequestParser::putHead(boost::asio::const_buffer bytes) {
  std::size_t skipped = 0;
  if (!parser_.got_some()) {
    const std::string_view text(static_cast<const char*>(bytes.data()), bytes.size());
    skipped = std::min(text.find_first_not_of("\r\n"), text.size());
    bytes += skipped;
    if (bytes.size() == 0) return {skipped, ParseStep::State::kNeedMore};
  }
  // Beast takes complete field lines as they come and applies its limit to
  // each call's bytes alone; what earlier calls took counts here too.
  if (headBytes_ > 0) {
    parser_.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes - headBytes_));
  }
  parser_.eager(false);
  error_code ec;
  const std::size_t used = parser_.put(bytes, ec);
  headBytes_ += used;
  if (ec == http::error::need_more && headBytes_ + (bytes.size() - used) > kMaxHeaderBytes) {
    ec = http::error::header_limit;
  }
  // A Transfer-Encoding after a Content-Length is a framing fault of the
  // same kind as the reverse order, which Beast reports as a bad length
  // (RFC 9112 section 6.3): both are answered alike.
  if (ec == http::error::bad_transfer_encoding && parser_.sawContentLength) {
    ec = http::error::bad_content_length;
  }
  return stepOf(skipped + used, ec, parser_.is_header_done());
}

ParseStep RequestParser::putBody(boost::asio::const_buffer bytes) {
  parser_.eager(true);
  error_code ec;
  const std::size_t used = parser_.put(bytes, ec);
  return stepOf(used, ec, parser_.is_done());
}

bool RequestParser::bodyFollows() const {
  const auto length = parser_.content_length();
  return parser_.chunked() || (length && *length > 0);
}

std::optional<std::uint64_t> RequestParser::contentLength() const {
  const auto length = parser_.content_length();
  return length ? std::optional<std::uint64_t>(*length) : std::nullopt;
}

void RequestParser::BeastParser::on_request_impl(http::verb, string_view methodText,
                                                 string_view target, int version, error_code& ec) {
  // Only HTTP/1.x is spoken on these connections.
  if (version < 10 || version > 19) {
    ec = http::error::bad_version;
    return;
  }
  request_.method.assign(methodText.data(), methodText.size());
  const std::string_view sent(target.data(), target.size());
  request_.target.assign(originFormOf(sent));
  if (const auto authority = authorityOf(sent)) request_.targetAuthority.emplace(*authority);
  request_.version = version == 10 ? 10 : 11;
  // Beast applies its limit to the request line and to the fields
  // separately; the limit is meant for both together.
  const std::size_t lineBytes = methodText.size() + target.size() + sizeof(" HTTP/1.1\r\n");
  header_limit(lineBytes < kMaxHeaderBytes ? static_cast<std::uint32_t>(kMaxHeaderBytes - lineBytes)
                                           : 0);
}

void RequestParser::BeastParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = http::error::bad_version;
}

void RequestParser::BeastParser::on_field_impl(http::field field, string_view name,
                                               string_view value, error_code&) {
  if (is_header_done()) return;  // a trailer field
  if (field == http::field::content_length) sawContentLength = true;
  request_.headers.add(std::string_view(name.data(), name.size()),
                       std::string_view(value.data(), value.size()));
}

void RequestParser::BeastParser::on_header_impl(error_code&) { request_.headers.compact(); }

void RequestParser::BeastParser::on_body_init_impl(const boost::optional<std::uint64_t>&,
                                                   error_code&) {}

std::size_t RequestParser::BeastParser::on_body_impl(string_view body, error_code&) {
  bodyBytesSeen += body.size();
  return body.size();
}

void RequestParser::BeastParser::on_chunk_header_impl(std::uint64_t, string_view, error_code&) {}

std::size_t RequestParser::BeastParser::on_chunk_body_impl(std::uint64_t, string_view body,
                                                           error_code&) {
  bodyBytesSeen += body.size();
  return body.size();
}

void RequestParser::BeastParser::on_finish_impl(error_code&) {}

}  // namespace varnel::http
