#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "pkg/server/burst_end.hpp"
#include "pkg/server/connection_ledger.hpp"
#include "pkg/server/descriptor_reserve.hpp"
#include "pkg/server/stoppable.hpp"

namespace varnel::server {

// The server's open connections, asked to stop from here when clients
// together ask for more than the service gives: memory past
// kClientMemoryBudget, or descriptors into the reserve (see memory_budget.hpp
// and descriptor_reserve.hpp). A connection stopped here has left the
// registry; what it reports afterwards is ignored. When the memory held for
// clients falls back after a burst, releaseMemory is called, to ask the
// allocator to return what it keeps (see BurstEnd).
class ConnectionRegistry {
 public:
  using Id = ConnectionLedger::Id;

  explicit ConnectionRegistry(std::function<void()> releaseMemory);
  // Releases memory with platform::releaseFreedMemory.
  ConnectionRegistry();

  // Before the first connection: reads the open-file limit, and counts the
  // descriptors open so far (the listening socket's is the highest of them,
  // since the system always gives the lowest one free).
  void startAccepting(int listenerFd);
  // After a connection was accepted, before it is served: stops idle
  // connections while descriptors are short.
  void makeRoomForConnection();
  // When accepting failed for want of descriptors: stops the idle connection
  // silent longest; false when there is none.
  bool stopStalestIdle();

  // A connection enters when it starts and leaves when it ends; it must stay
  // where it is in between.
  Id enter(Stoppable& connection);
  void leave(Id id);
  void bytesArrived(Id id) { ledger_.bytesArrived(id); }
  void setReplying(Id id, bool replying) { ledger_.setReplying(id, replying); }
  // What the connection holds now; stops connections while over budget, the
  // one reporting included.
  void hold(Id id, std::uint64_t bytes);

 private:
  void stop(Id id, StopMode mode);
  void noteHeld();

  ConnectionLedger ledger_;
  std::unordered_map<Id, Stoppable*> connections_;
  DescriptorUse descriptors_;
  BurstEnd burstEnd_;
  std::function<void()> releaseMemory_;
};

}  // namespace varnel::server
