#pragma once

#include "pkg/api/json_value.hpp"
#include "pkg/usb/node_facts.hpp"

namespace varnel::api {

// {"nodes":[{"path":...,"appeared_ms":...,"holders":[{"pid":...,"command":...}]}],
//  "holders_complete":...}: fields in that order, every key present.
[[nodiscard]] JsonRecord nodeFactsRecord(const usb::NodeFacts& facts);

}  // namespace varnel::api
