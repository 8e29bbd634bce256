#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "pkg/http/response.hpp"

namespace varnel::http {

// What a reply finished later shares between its handler and the server.
struct LateReplyState {
  Response response;
  bool finished = false;
  // Set by the server while it waits, so that finishing wakes it.
  std::function<void()> onFinish;
};

// A reply that its handler completes after returning, from the event loop's
// thread, when what it needs (work done off the loop) is ready; the
// connection waits for it without holding the loop. Got from
// Response::finishLater(); the handler fills response() and calls finish()
// once. Copies share the one reply.
class LateReply {
 public:
  explicit LateReply(std::shared_ptr<LateReplyState> state) : state_(std::move(state)) {}

  [[nodiscard]] Response& response() { return state_->response; }
  void finish() {
    state_->finished = true;
    if (auto wake = std::exchange(state_->onFinish, nullptr)) wake();
  }

 private:
  std::shared_ptr<LateReplyState> state_;
};

}  // namespace varnel::http
