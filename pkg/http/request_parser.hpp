#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pkg/http/rejection.hpp"
#include "pkg/http/request.hpp"

namespace varnel::http {

// The request line and header fields together, the empty line that ends them
// included, may take this many bytes: the megabyte of header fields that the
// service promises to read, and 4096 bytes on top for the request line and
// the line ends, so that a client that sends a full megabyte of fields is
// still answered. The black-box tests pin the edge: one byte more gets 431.
inline constexpr std::uint32_t kMaxHeaderBytes = 1048576 + 4096;

// What one put of bytes to a RequestParser came to. The bytes used are gone
// from the parser's view whatever the state; on kNeedMore the rest, if any,
// is to be given again with more behind it.
struct ParseStep {
  enum class State { kNeedMore, kDone, kFailed };

  std::size_t used = 0;
  State state = State::kNeedMore;
  // On kFailed, what the request is refused with. A put never fails for a
  // client that went away: that shows in the read, not in the bytes.
  Rejection rejection = Rejection::kBadRequest;
};

// Parses one request with Beast straight into a Request, without building
// Beast's own field container. The target of an absolute-form request is
// stored as the path and query it carries, so that routing sees them as
// received. The body is never stored: its bytes are only counted as they
// pass, which is how the server skips the bodies that handlers do not read.
// Trailer fields are parsed and dropped. request must outlive the parser.
//
// The head and the body are put separately: the head with its exact limit,
// then the body, which stops at the end of the request so that pipelined
// bytes stay for the next one. Each put answers with a ParseStep; Beast's
// own error codes stay inside the parser.
class RequestParser {
 public:
  explicit RequestParser(Request& request);

  // Parses as much of the head as bytes holds; done once the head is. Empty
  // lines before the request line are used up and ignored (RFC 9112 section
  // 2.2); some clients send one after a request body. The head limit counts
  // every byte of the head, however the bytes arrive: the head fails with
  // kHeaderTooLarge once it cannot end within it.
  [[nodiscard]] ParseStep putHead(boost::asio::const_buffer bytes);
  // Parses body bytes once the head is done; done once the whole request is.
  [[nodiscard]] ParseStep putBody(boost::asio::const_buffer bytes);

  [[nodiscard]] bool headDone() const { return parser_.is_header_done(); }
  // The whole request, body included, has been parsed.
  [[nodiscard]] bool done() const { return parser_.is_done(); }
  // Once the head is done: whether the client allows another request after
  // this one.
  [[nodiscard]] bool keepAlive() const { return parser_.keep_alive(); }
  // Once the head is done: whether body bytes follow it (chunked, or a length
  // above 0).
  [[nodiscard]] bool bodyFollows() const;
  [[nodiscard]] std::optional<std::uint64_t> contentLength() const;
  // Body bytes consumed so far (chunk payload only, for chunked bodies).
  [[nodiscard]] std::uint64_t bodyBytesSeen() const { return parser_.bodyBytesSeen; }

 private:
  // Beast's parser, whose callbacks fill the request.
  class BeastParser final : public boost::beast::http::basic_parser<true> {
   public:
    explicit BeastParser(Request& request);

    std::uint64_t bodyBytesSeen = 0;
    bool sawContentLength = false;

   private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;

    void on_request_impl(boost::beast::http::verb method, string_view methodText,
                         string_view target, int version, error_code& ec) override;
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
  };

  BeastParser parser_;
  std::uint64_t headBytes_ = 0;
};

// A chunk-size line with its extensions may take this many bytes.
inline constexpr std::size_t kMaxChunkLineBytes = 4096;

// Whether the bytes a chunked body's parser holds back, waiting for a line to
// end, already take more than the line may: kMaxChunkLineBytes for a chunk
// line, kMaxHeaderBytes for the last chunk's trailer section. pending starts
// where the parser stopped; Beast takes a line only once it is complete, and
// takes chunk data as it comes, so pending is always such an unfinished line.
[[nodiscard]] bool unfinishedBodyLineTooLong(std::string_view pending);

// The path and query of a request-target: an absolute-form target
// ("scheme://authority/path?query", RFC 9112 section 3.2.2) loses its scheme
// and authority and keeps the rest as received, empty path included ("http://h"
// gives "", "http://h?q" gives "?q"); any other target is returned whole.
[[nodiscard]] std::string_view originFormOf(std::string_view target);
// The authority of an absolute-form target, as received ("http://h:1/p" gives
// "h:1", "http://u@h?q" gives "u@h", "http:///p" gives ""); nullopt for any
// other target.
[[nodiscard]] std::optional<std::string_view> authorityOf(std::string_view target);

}  // namespace varnel::http
