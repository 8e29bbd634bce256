#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <optional>

#include "pkg/server/rejection.hpp"
#include "pkg/server/request.hpp"

namespace varnel::server {

// The request line and header fields together may take this many bytes.
inline constexpr std::uint32_t kMaxHeaderBytes = 1048576 + 4096;

// Parses one request with Beast straight into a Request, without building
// Beast's own field container. An absolute-form target is stored in origin
// form, so handlers see the same path either way. The body is never stored: its bytes are only
// counted as they pass, which is how the server skips the bodies that
// handlers do not read.
class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(Request& request);

  // Body bytes consumed so far (chunk payload only, for chunked bodies).
  [[nodiscard]] std::uint64_t bodyBytesSeen() const { return bodyBytesSeen_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb method, string_view methodText, string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  Request& request_;
  std::uint64_t bodyBytesSeen_ = 0;
};

// The rejection for a parse failure, or nullopt when the failure means the
// client went away or the connection broke (no reply is owed then).
[[nodiscard]] std::optional<Rejection> rejectionForParseError(const boost::beast::error_code& ec);

}  // namespace varnel::server
