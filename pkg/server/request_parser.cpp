#include "pkg/server/request_parser.hpp"

#include <boost/beast/http/error.hpp>
#include <string>
#include <string_view>

#include "pkg/server/headers.hpp"

namespace varnel::server {

namespace http = boost::beast::http;

namespace {

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Stores the target in origin form: an absolute-form target, which a server
// must accept (RFC 9112 section 3.2.2), loses its scheme and authority
// ("http://host/p?q" becomes "/p?q", "http://host?q" becomes "/?q"); any
// other target is kept as sent.
void assignOriginForm(std::string& out, std::string_view target) {
  std::size_t schemeLength = 0;
  if (startsWithIgnoreCase(target, "http://")) {
    schemeLength = 7;
  } else if (startsWithIgnoreCase(target, "https://")) {
    schemeLength = 8;
  } else {
    out.assign(target);
    return;
  }
  const std::string_view rest = target.substr(schemeLength);
  const std::size_t pathStart = rest.find_first_of("/?");
  if (pathStart == std::string_view::npos || rest[pathStart] == '?') {
    out.clear();
    out.push_back('/');
    if (pathStart != std::string_view::npos) out.append(rest.substr(pathStart));
  } else {
    out.assign(rest.substr(pathStart));
  }
}

}  // namespace

RequestParser::RequestParser(Request& request) : request_(request) {
  header_limit(kMaxHeaderBytes);
  // Bodies are counted and dropped, never held, so their size needs no cap
  // here; the connection decides how much it is willing to skip.
  body_limit(boost::none);
}

void RequestParser::on_request_impl(http::verb, string_view methodText, string_view target,
                                    int version, error_code& ec) {
  // Only HTTP/1.x is spoken on these connections.
  if (version < 10 || version > 19) {
    ec = http::error::bad_version;
    return;
  }
  request_.method.assign(methodText.data(), methodText.size());
  assignOriginForm(request_.target, std::string_view(target.data(), target.size()));
  request_.version = version == 10 ? 10 : 11;
  // Beast applies its limit to the request line and to the fields
  // separately; the limit is meant for both together.
  const std::size_t lineBytes = methodText.size() + target.size() + sizeof(" HTTP/1.1\r\n");
  header_limit(lineBytes < kMaxHeaderBytes ? static_cast<std::uint32_t>(kMaxHeaderBytes - lineBytes)
                                           : 0);
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = http::error::bad_version;
}

void RequestParser::on_field_impl(http::field, string_view name, string_view value, error_code&) {
  request_.headers.add(std::string_view(name.data(), name.size()),
                       std::string_view(value.data(), value.size()));
}

void RequestParser::on_header_impl(error_code&) {}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) {}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  bodyBytesSeen_ += body.size();
  return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code&) {}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  bodyBytesSeen_ += body.size();
  return body.size();
}

void RequestParser::on_finish_impl(error_code&) {}

std::optional<Rejection> rejectionForParseError(const boost::beast::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::need_more).category()) {
    return std::nullopt;  // socket errors: the peer is gone
  }
  switch (static_cast<http::error>(ec.value())) {
    case http::error::end_of_stream:
    case http::error::partial_message:
      return std::nullopt;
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

}  // namespace varnel::server
