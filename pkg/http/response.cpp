#include "pkg/http/response.hpp"

#include <unistd.h>

#include "pkg/http/late_reply.hpp"

namespace varnel::http {

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

LateReply Response::finishLater() {
  late_ = std::make_shared<LateReplyState>();
  return LateReply(late_);
}

void Response::write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (body_.empty() || !std::holds_alternative<std::string>(body_.back())) {
    body_.emplace_back(std::string());
  }
  std::get<std::string>(body_.back()).append(bytes);
}

void Response::writeFile(FileSegment segment) {
  if (segment.length == 0) return;
  body_.emplace_back(std::move(segment));
}

void Response::writeSource(std::shared_ptr<BodySource> source) {
  if (source->size() == 0) return;
  body_.emplace_back(std::move(source));
}

std::uint64_t Response::bodySize() const {
  std::uint64_t size = 0;
  for (const auto& part : body_) {
    if (const auto* text = std::get_if<std::string>(&part)) {
      size += text->size();
    } else if (const auto* segment = std::get_if<FileSegment>(&part)) {
      size += segment->length;
    } else {
      size += std::get<std::shared_ptr<BodySource>>(part)->size();
    }
  }
  return size;
}

}  // namespace varnel::http
