#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "pkg/server/burst_end.hpp"
#include "pkg/server/connection_ledger.hpp"
#include "pkg/server/descriptor_reserve.hpp"
#include "pkg/server/registered_connection.hpp"
#include "pkg/server/shared_holdings.hpp"

namespace varnel::server {

// The server's open connections, asked to stop from here when clients
// together ask for more than the service gives: memory past
// kClientMemoryBudget, more connections than the budget holds at rest, or
// descriptors into the reserve (see memory_budget.hpp and
// descriptor_reserve.hpp). A connection stopped here has left the registry;
// what it reports afterwards is ignored. One past the budget, or with a reply
// in progress, is stopped with a reset, so that the kernel drops at once what
// is unread instead of holding it for a peer that does not read. When the memory held for
// clients falls back after a burst, releaseMemory is called, to ask the
// allocator to return what it keeps (see BurstEnd).
class ConnectionRegistry {
 public:
  using Id = ConnectionLedger::Id;

  // Milliseconds of a steady clock.
  using Clock = std::function<std::uint64_t()>;

  ConnectionRegistry(std::function<void()> releaseMemory, Clock clock);
  // Releases memory with platform::releaseFreedMemory, on the steady clock.
  ConnectionRegistry();

  // Before the first connection: reads the open-file limit, and counts the
  // descriptors open so far (the listening socket's is the highest of them,
  // since the system always gives the lowest one free). restingBytes is what
  // a connection holds at the least, which caps how many the budget holds;
  // idleBytes what it holds at the most between requests.
  void startAccepting(int listenerFd, std::uint64_t restingBytes, std::uint64_t idleBytes);
  // Before a connection is accepted: stops the connections silent longest
  // while descriptors or the budget could not take one more. false when
  // there is still no room: then the next client waits in the backlog until
  // a connection ends (see onRoom).
  [[nodiscard]] bool makeRoomForConnection();
  // When accepting failed for want of descriptors all the same (the limit
  // was lowered, or files took them): stops the idle connection silent
  // longest; false when there is none.
  bool stopStalestIdle();
  // Called whenever a connection ends and gives back its descriptor.
  void onRoom(std::function<void()> listener) { onRoom_ = std::move(listener); }

  // A connection enters when it starts and leaves when it ends; it must stay
  // where it is in between.
  Id enter(RegisteredConnection& connection);
  void leave(Id id);
  // Bytes arrived from the client, or it took more of its reply.
  void progressed(Id id) { ledger_.progressed(id, clock_()); }
  void setReplying(Id id, bool replying);
  // What the connection holds now for itself alone; stops connections while
  // over budget, the one reporting included.
  void hold(Id id, std::uint64_t bytes);
  // The buffers it sends that others may send too, in the place of those it
  // named before: each counts once, split between the connections that hold
  // it (see SharedHoldings). Stops connections while over budget.
  void holdShared(Id id, std::span<const SharedPiece> pieces);

 private:
  void stop(Id id, StopMode mode);
  // Gives the ledger the new shares of the connections in changed_.
  void noteShares();
  void stopWhileOverBudget();
  // Before victims are chosen: a reply whose client took bytes while the
  // server waited for room in its socket has moved.
  void noteRepliesTaken();
  void noteHeld();
  void noteRoom() const {
    if (onRoom_) onRoom_();
  }

  ConnectionLedger ledger_;
  struct Registered {
    RegisteredConnection* connection = nullptr;
    // Its place in replying_ while it replies.
    std::optional<std::size_t> replyingAt;
  };
  // Takes the connection out of replying_, if it is there.
  void forgetReply(Registered& registered);

  std::unordered_map<Id, Registered> connections_;
  SharedHoldings shared_;
  std::vector<Id> sharesChanged_;
  // The connections replying now, in no order: a keep-alive request comes
  // and goes here without an allocation.
  std::vector<Id> replying_;
  std::optional<std::uint64_t> repliesAskedAt_;
  DescriptorUse descriptors_;
  BurstEnd burstEnd_;
  std::uint64_t restingBytes_ = 0;
  std::uint64_t idleBytes_ = 0;
  std::function<void()> releaseMemory_;
  Clock clock_;
  std::function<void()> onRoom_;
};

}  // namespace varnel::server
