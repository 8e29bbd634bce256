#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "pkg/server/connection_ledger.hpp"

namespace varnel::server {

// One buffer that a connection sends and others may send too (an event of
// the live state, written to every reader from the same memory), named by
// its address.
struct SharedPiece {
  const void* key = nullptr;
  std::uint64_t bytes = 0;
};

// What connections hold together: each shared buffer counts once, split
// evenly between the connections that hold it. The shares sum to what the
// buffers take, so the memory budget sees each once; and a connection left
// alone with an old buffer, the others having moved on, carries all of it,
// as the one whose closing frees it. Pure bookkeeping.
class SharedHoldings {
 public:
  using Id = ConnectionLedger::Id;

  // Replaces what holder holds with pieces (none: it lets go of all).
  // Appends to changed every connection whose share may have changed,
  // holder included.
  void hold(Id holder, std::span<const SharedPiece> pieces, std::vector<Id>& changed);
  [[nodiscard]] std::uint64_t shareOf(Id holder) const;

 private:
  struct Buffer {
    std::uint64_t bytes = 0;
    // The first one carries what does not divide evenly.
    std::vector<Id> holders;
  };
  void letGo(Id holder, const void* key, std::vector<Id>& changed);

  std::unordered_map<const void*, Buffer> buffers_;
  std::unordered_map<Id, std::vector<const void*>> held_;
};

}  // namespace varnel::server
