#include "pkg/server/connection_registry.hpp"

#include <string>
#include <variant>

#include "pkg/platform/heap_release.hpp"
#include "pkg/platform/open_file_limit.hpp"
#include "pkg/server/memory_budget.hpp"

namespace varnel::server {

namespace {

// What a connection holds up to this much is paid for with its descriptor,
// like the rest of its resting cost: an ordinary request and its reply count
// nothing against the budget.
constexpr std::uint64_t kUncountedBytes = 4096;
// What an idle connection costs, for telling when a burst of connections is
// over (its frame, buffer and bookkeeping; not charged to the budget).
constexpr std::uint64_t kRestingConnectionBytes = 2048;

std::uint64_t heldByReply(const http::ReplyHead& head, const http::Response& response) {
  std::uint64_t bytes = head.text.size();
  for (const auto& [name, value] : response.headers.fields()) bytes += name.size() + value.size();
  for (const auto& part : response.body()) {
    if (const auto* text = std::get_if<std::string>(&part)) {
      bytes += text->size();
    } else if (const auto* source = std::get_if<std::shared_ptr<http::BodySource>>(&part)) {
      bytes += (*source)->heldBytes();
    }
  }
  return bytes;
}

}  // namespace

void ConnectionRegistry::startAccepting(int listenerFd) {
  descriptors_.limit = platform::openFileLimit();
  descriptors_.besidesConnections = listenerFd < 0 ? 0 : static_cast<std::uint64_t>(listenerFd) + 1;
}

void ConnectionRegistry::makeRoomForConnection() {
  while (const auto victim = descriptorVictim(ledger_, descriptors_)) close(*victim, false);
}

bool ConnectionRegistry::closeStalestIdle() {
  const auto victim = ledger_.stalestIdle();
  if (!victim) return false;
  close(*victim, false);
  return true;
}

ConnectionRegistry::Id ConnectionRegistry::enter(boost::asio::ip::tcp::socket& socket) {
  const Id id = ledger_.open();
  sockets_.emplace(id, &socket);
  return id;
}

void ConnectionRegistry::leave(Id id) {
  if (!ledger_.contains(id)) return;
  ledger_.close(id);
  sockets_.erase(id);
  noteRelease();
}

void ConnectionRegistry::setReplying(Id id, bool replying) { ledger_.setReplying(id, replying); }

void ConnectionRegistry::hold(Id id, std::uint64_t bytes) {
  if (!ledger_.contains(id)) return;
  const std::uint64_t before = ledger_.totalHeld();
  ledger_.setHeld(id, bytes);
  while (const auto victim = overBudgetVictim(ledger_)) close(*victim, true);
  if (ledger_.totalHeld() < before) noteRelease();
}

void ConnectionRegistry::close(Id id, bool abortive) {
  const auto found = sockets_.find(id);
  if (found != sockets_.end()) {
    boost::system::error_code ignored;
    if (abortive) {
      found->second->set_option(boost::asio::socket_base::linger(true, 0), ignored);
    }
    found->second->close(ignored);
    sockets_.erase(found);
  }
  ledger_.close(id);
}

void ConnectionRegistry::noteRelease() {
  const std::uint64_t footprint = ledger_.totalHeld() + ledger_.count() * kRestingConnectionBytes;
  if (burstEnd_.update(footprint)) platform::releaseFreedMemory();
}

ConnectionTicket::ConnectionTicket(std::shared_ptr<ConnectionRegistry> registry,
                                   boost::asio::ip::tcp::socket& socket,
                                   const boost::beast::flat_buffer& buffer)
    : registry_(std::move(registry)), buffer_(buffer), id_(registry_->enter(socket)) {}

ConnectionTicket::~ConnectionTicket() { registry_->leave(id_); }

void ConnectionTicket::recount() {
  std::uint64_t bytes = replyBytes_ + buffer_.capacity();
  if (request_ != nullptr) {
    bytes +=
        request_->headers.storedBytes() + request_->target.capacity() + request_->method.capacity();
  }
  registry_->hold(id_, bytes > kUncountedBytes ? bytes - kUncountedBytes : 0);
}

void ConnectionTicket::replyStarted(const http::ReplyHead& head, const http::Response& response) {
  registry_->setReplying(id_, true);
  replyBytes_ = heldByReply(head, response);
  recount();
}

void ConnectionTicket::liveReply(bool waiting, std::uint64_t heldBytes) {
  registry_->setReplying(id_, !waiting);
  replyBytes_ = heldBytes;
  recount();
}

void ConnectionTicket::replyDone() {
  registry_->setReplying(id_, false);
  replyBytes_ = 0;
  recount();
}

}  // namespace varnel::server
