#pragma once

#include <vector>

#include "pkg/server/connection_ledger.hpp"

namespace varnel::server {

// Closes victims as the server does, until the rule names none; returns them in order.
template <class Rule>
std::vector<ConnectionLedger::Id> closeWhile(ConnectionLedger& ledger, Rule rule) {
  std::vector<ConnectionLedger::Id> closed;
  while (const auto victim = rule(ledger)) {
    closed.push_back(*victim);
    ledger.close(*victim);
  }
  return closed;
}

}  // namespace varnel::server
