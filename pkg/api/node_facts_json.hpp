#pragma once

#include "pkg/api/json_value.hpp"
#include "pkg/api/node_facts.hpp"

namespace varnel::api {

// {"nodes":[{"path":...,"appeared_ms":...,"holders":[{"pid":...,"command":...}]}],
//  "holders_complete":...}: fields in that order, every key present.
[[nodiscard]] JsonRecord nodeFactsRecord(const NodeFacts& facts);

}  // namespace varnel::api
