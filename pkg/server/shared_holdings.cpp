/*
 * Splits the size of each shared buffer among the connections that hold it. Two maps mirror each
 * other, from connection to held keys and from key to holders, and hold updates both: dropped keys
 * go first, through letGo, then new ones are added. shareOf only reads them, and relies on every
 * held key having its buffer entry.
 */
#include "pkg/server/shared_holdings.hpp"

#include <algorithm>

namespace varnel::server {

void SharedHoldings::hold(Id holder, std::span<const SharedPiece> pieces,
                          std::vector<Id>& changed) {
  auto found = held_.find(holder);
  if (found == held_.end()) {
    if (pieces.empty()) return;
    found = held_.emplace(holder, std::vector<const void*>{}).first;
  }
  changed.push_back(holder);
  std::vector<const void*>& keys = found->second;
  const auto named = [&](const void* key) {
    return std::any_of(pieces.begin(), pieces.end(),
                       [key](const SharedPiece& piece) { return piece.key == key; });
  };
  std::erase_if(keys, [&](const void* key) {
    if (named(key)) return false;
    letGo(holder, key, changed);
    return true;
  });
  for (const SharedPiece& piece : pieces) {
    if (std::find(keys.begin(), keys.end(), piece.key) != keys.end()) continue;
    keys.push_back(piece.key);
    Buffer& buffer = buffers_[piece.key];
    buffer.bytes = piece.bytes;
    // The earlier holders are reported before this one joins, since holder is already in changed.
    changed.insert(changed.end(), buffer.holders.begin(), buffer.holders.end());
    buffer.holders.push_back(holder);
  }
  if (keys.empty()) held_.erase(found);
}

void SharedHoldings::letGo(Id holder, const void* key, std::vector<Id>& changed) {
  const auto found = buffers_.find(key);
  if (found == buffers_.end()) return;
  std::vector<Id>& holders = found->second.holders;
  std::erase(holders, holder);
  if (holders.empty()) {
    buffers_.erase(found);
    return;
  }
  changed.insert(changed.end(), holders.begin(), holders.end());
}

std::uint64_t SharedHoldings::shareOf(Id holder) const {
  const auto found = held_.find(holder);
  if (found == held_.end()) return 0;
  std::uint64_t share = 0;
  for (const void* key : found->second) {
    const Buffer& buffer = buffers_.at(key);
    const std::uint64_t count = buffer.holders.size();
    share += buffer.bytes / count;
    // For 10 bytes among three holders each gets 3 and the first also takes the 1 left over, so 4
    // + 3 + 3 is again 10.
    if (buffer.holders.front() == holder) share += buffer.bytes % count;
  }
  return share;
}

}  // namespace varnel::server
