/*
 * Builds a reply body as an ordered list of text, file and generated parts, and measures it. The
 * write methods leave out empty parts and join neighbouring text; bodySize counts the bytes the
 * parts will send, heldBytes the memory they take. finishLater sets up a shared state for a reply
 * completed afterwards.
 */
#include "pkg/http/response.hpp"

#include "pkg/base/overloaded.hpp"
#include "pkg/http/late_reply.hpp"

namespace varnel::http {

LateReply Response::finishLater() {
  // The returned handle and this response share the state until takeLateReply moves this side's
  // pointer out.
  late_ = std::make_shared<LateReplyState>();
  return LateReply(late_);
}

void Response::write(std::string_view bytes) {
  if (bytes.empty()) return;
  // Text after text extends the last part; after a file or source it starts a new one, which keeps
  // the order.
  if (body_.empty() || !std::holds_alternative<std::string>(body_.back())) {
    body_.emplace_back(std::string());
  }
  std::get<std::string>(body_.back()).append(bytes);
}

void Response::write(std::string&& bytes) {
  // Later parts are copied: a text part then takes no more than its bytes,
  // however much room the text was built with.
  if (!body_.empty()) return write(std::string_view(bytes));
  if (!bytes.empty()) body_.emplace_back(std::move(bytes));
}

void Response::writeFile(FileSegment segment) {
  if (segment.length == 0) return;
  body_.emplace_back(std::move(segment));
}

void Response::writeSource(std::shared_ptr<BodySource> source) {
  if (source->size() == 0) return;
  body_.emplace_back(std::move(source));
}

// A live body is not counted; finalizeReply checks for it separately.
std::uint64_t Response::bodySize() const {
  std::uint64_t size = 0;
  for (const auto& part : body_) {
    size += std::visit(Overloaded{
                           [](const std::string& text) -> std::uint64_t { return text.size(); },
                           [](const FileSegment& segment) { return segment.length; },
                           [](const std::shared_ptr<BodySource>& source) { return source->size(); },
                       },
                       part);
  }
  return size;
}

std::uint64_t Response::heldBytes() const {
  // Counts capacity rather than size, since unused room takes memory too.
  std::uint64_t bytes = body_.capacity() * sizeof(BodyPart);
  for (const auto& [name, value] : headers.fields()) bytes += name.capacity() + value.capacity();
  for (const auto& part : body_) {
    bytes += std::visit(
        Overloaded{
            [](const std::string& text) -> std::uint64_t { return text.capacity(); },
            [](const FileSegment&) -> std::uint64_t { return 0; },
            [](const std::shared_ptr<BodySource>& source) { return source->heldBytes(); },
        },
        part);
  }
  if (live) bytes += live->heldBytes();
  return bytes;
}

}  // namespace varnel::http
