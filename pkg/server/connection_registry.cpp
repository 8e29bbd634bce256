#include "pkg/server/connection_registry.hpp"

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

}  // namespace

ConnectionRegistry::ConnectionRegistry(std::function<void()> releaseMemory)
    : releaseMemory_(std::move(releaseMemory)) {}

ConnectionRegistry::ConnectionRegistry() : ConnectionRegistry(platform::releaseFreedMemory) {}

void ConnectionRegistry::startAccepting(int listenerFd) {
  descriptors_.limit = platform::openFileLimit();
  descriptors_.besidesConnections = listenerFd < 0 ? 0 : static_cast<std::uint64_t>(listenerFd) + 1;
}

void ConnectionRegistry::makeRoomForConnection() {
  while (const auto victim = descriptorVictim(ledger_, descriptors_)) {
    stop(*victim, StopMode::kGraceful);
  }
}

bool ConnectionRegistry::stopStalestIdle() {
  const auto victim = ledger_.stalestIdle();
  if (!victim) return false;
  stop(*victim, StopMode::kGraceful);
  return true;
}

ConnectionRegistry::Id ConnectionRegistry::enter(Stoppable& connection) {
  const Id id = ledger_.open();
  connections_.emplace(id, &connection);
  return id;
}

void ConnectionRegistry::leave(Id id) {
  if (!ledger_.contains(id)) return;
  ledger_.close(id);
  connections_.erase(id);
  noteHeld();
}

void ConnectionRegistry::hold(Id id, std::uint64_t bytes) {
  if (!ledger_.contains(id)) return;
  ledger_.setHeld(id, bytes > kUncountedBytes ? bytes - kUncountedBytes : 0);
  while (const auto victim = overBudgetVictim(ledger_)) stop(*victim, StopMode::kAbortive);
  noteHeld();
}

void ConnectionRegistry::stop(Id id, StopMode mode) {
  const auto found = connections_.find(id);
  // Forgotten first: the connection may report while it stops.
  ledger_.close(id);
  if (found == connections_.end()) return;
  Stoppable& connection = *found->second;
  connections_.erase(found);
  connection.stop(mode);
}

// Every change, growth included: a burst's peak is what its end is measured
// against.
void ConnectionRegistry::noteHeld() {
  const std::uint64_t footprint = ledger_.totalHeld() + ledger_.count() * kRestingConnectionBytes;
  if (burstEnd_.update(footprint) && releaseMemory_) releaseMemory_();
}

}  // namespace varnel::server
