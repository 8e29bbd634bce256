/*
 * Keeps the open connections and decides when some must be stopped to make room for others.
 * Reports of bytes held, shared buffers and replies update the ledger, which supplies the figures
 * for choosing victims; a report that takes the total over the memory budget stops connections
 * within that same call. The ledger, the connection map, the shared holdings and the list of
 * replies must agree on who is present, so leaving and stopping each clear all four.
 */
#include "pkg/server/connection_registry.hpp"

#include <string>

#include "pkg/base/clock.hpp"
#include "pkg/base/log.hpp"
#include "pkg/platform/heap_release.hpp"
#include "pkg/platform/open_file_limit.hpp"
#include "pkg/server/memory_budget.hpp"

namespace varnel::server {

namespace {

std::uint64_t steadyMillis() { return static_cast<std::uint64_t>(steadyMillisNow()); }

}  // namespace

ConnectionRegistry::ConnectionRegistry(std::function<void()> releaseMemory, Clock clock)
    : releaseMemory_(std::move(releaseMemory)), clock_(std::move(clock)) {}

ConnectionRegistry::ConnectionRegistry()
    : ConnectionRegistry(platform::releaseFreedMemory, steadyMillis) {}

void ConnectionRegistry::startAccepting(int listenerFd, std::uint64_t restingBytes,
                                        std::uint64_t idleBytes) {
  descriptors_.limit = platform::openFileLimit();
  // Descriptors count from 0, so a listener at 5 means 6 are open; under a limit of 256 that
  // leaves 256 - 6 - 16 = 234 connections. A negative descriptor counts none.
  descriptors_.besidesConnections = listenerFd < 0 ? 0 : static_cast<std::uint64_t>(listenerFd) + 1;
  restingBytes_ = restingBytes;
  idleBytes_ = idleBytes;
  if (const std::uint64_t room = connectionRoom(descriptors_); room < kFewestConnections) {
    logLine("open file limit " + std::to_string(descriptors_.limit) + " leaves room for " +
            std::to_string(room) + " connections at once (" + std::to_string(kReservedDescriptors) +
            " descriptors are kept for files and /dev); raise it with ulimit -n");
  }
}

bool ConnectionRegistry::makeRoomForConnection() {
  noteRepliesTaken();
  while (true) {
    auto victim = descriptorVictim(ledger_, descriptors_);
    if (!victim) victim = connectionCapVictim(ledger_, restingBytes_);
    if (!victim) break;
    // The stop takes the victim out of the ledger, so each round has one connection fewer and the
    // loop ends.
    stop(*victim, ledger_.replying(*victim) ? StopMode::kAbortive : StopMode::kGraceful);
  }
  // Each rule names a victim while any connection is left to stop.
  return ledger_.count() > 0 ||
         descriptors_.besidesConnections + 1 + kReservedDescriptors <= descriptors_.limit;
}

bool ConnectionRegistry::stopStalestIdle() {
  const auto victim = ledger_.stalestIdle();
  if (!victim) return false;
  stop(*victim, StopMode::kGraceful);
  return true;
}

ConnectionRegistry::Id ConnectionRegistry::enter(RegisteredConnection& connection) {
  const Id id = ledger_.open(clock_());
  connections_.emplace(id, Registered{&connection, std::nullopt});
  return id;
}

void ConnectionRegistry::leave(Id id) {
  if (!ledger_.contains(id)) return;
  ledger_.close(id);
  if (const auto found = connections_.find(id); found != connections_.end()) {
    forgetReply(found->second);
    connections_.erase(found);
  }
  shared_.hold(id, {}, sharesChanged_);
  // Until the shares are noted, the total lacks what the leaver shared and others still hold;
  // noteHeld before this would see a fall that is not real.
  noteShares();
  noteHeld();
  noteRoom();
}

void ConnectionRegistry::hold(Id id, std::uint64_t bytes) {
  if (!ledger_.contains(id)) return;
  ledger_.setHeld(id, bytes);
  stopWhileOverBudget();
  noteHeld();
}

void ConnectionRegistry::holdShared(Id id, std::span<const SharedPiece> pieces) {
  if (!ledger_.contains(id)) return;
  shared_.hold(id, pieces, sharesChanged_);
  noteShares();
  stopWhileOverBudget();
  noteHeld();
}

void ConnectionRegistry::noteShares() {
  for (const Id id : sharesChanged_) ledger_.setShared(id, shared_.shareOf(id));
  sharesChanged_.clear();
}

void ConnectionRegistry::stopWhileOverBudget() {
  // Within the budget, as nearly every report is, the clock is not read.
  if (ledger_.totalHeld() <= kClientMemoryBudget) return;
  noteRepliesTaken();
  // Stopping one holder of a shared buffer may free less than it counted for, so the total is
  // judged afresh for each victim.
  while (const auto victim = overBudgetVictim(ledger_, clock_(), idleBytes_)) {
    stop(*victim, StopMode::kAbortive);
  }
}

void ConnectionRegistry::setReplying(Id id, bool replying) {
  if (!ledger_.contains(id)) return;
  ledger_.setReplying(id, replying);
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  Registered& registered = found->second;
  if (!replying) {
    forgetReply(registered);
  } else if (!registered.replyingAt) {
    // A repeated true keeps the first place; a second copy of the id would stay behind after
    // forgetReply, and connections_.at would later throw on it.
    registered.replyingAt = replying_.size();
    replying_.push_back(id);
  }
}

// Removes in constant time: from {7, 9, 4}, dropping 7 at place 0 pops 4, writes it to place 0 and
// gives 4 that place. Needs the map entry, so it runs before the erase.
void ConnectionRegistry::forgetReply(Registered& registered) {
  if (!registered.replyingAt) return;
  const std::size_t at = *registered.replyingAt;
  registered.replyingAt.reset();
  const Id last = replying_.back();
  replying_.pop_back();
  if (at == replying_.size()) return;
  // The last one takes the place left.
  replying_[at] = last;
  connections_.at(last).replyingAt = at;
}

void ConnectionRegistry::noteRepliesTaken() {
  const std::uint64_t now = clock_();
  // Asked at most once a millisecond: a flood's many reports in a row find
  // the same answers.
  if (now == repliesAskedAt_) return;
  repliesAskedAt_ = now;
  // clientTookBytes must not lead back into setReplying or leave, which can change replying_
  // during this walk.
  for (const Id id : replying_) {
    if (connections_.at(id).connection->clientTookBytes()) ledger_.progressed(id, now);
  }
}

void ConnectionRegistry::stop(Id id, StopMode mode) {
  const auto found = connections_.find(id);
  // Forgotten first: the connection may report while it stops.
  ledger_.close(id);
  // What it shared, the others now carry.
  shared_.hold(id, {}, sharesChanged_);
  noteShares();
  if (found == connections_.end()) return;
  forgetReply(found->second);
  RegisteredConnection& connection = *found->second.connection;
  // Erased before the connection is told, so a leave it makes while stopping returns early and
  // does not call noteRoom a second time.
  connections_.erase(found);
  connection.stop(mode);
  noteRoom();
}

// Every change, growth included: a burst's peak is what its end is measured
// against.
void ConnectionRegistry::noteHeld() {
  // update stands first so that it sees the total even when no release function is set.
  if (burstEnd_.update(ledger_.totalHeld()) && releaseMemory_) releaseMemory_();
}

}  // namespace varnel::server
