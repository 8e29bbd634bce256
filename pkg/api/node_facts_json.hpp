#pragma once

#include "pkg/api/json_value.hpp"
#include "pkg/usb/node_facts.hpp"

namespace varnel::api {

// {"nodes":[{"path":...,"appeared_ms":...,"holders":[{"pid":...,"command":...}],
//             "usb":{"vid","pid","serial","manufacturer","product","interface",
//                    "location","driver"} or null,
//             "stable_paths":[...],"identity":{"name","kind","mode","source"} or null,
//             "board":...,"builtin":... or null,"bluetooth":...,"name_stability":... or null}],
//  "holders_complete":...,
//  "usb_without_port":[{"vid","pid","serial","manufacturer","product","location",
//                       "reason","identity"}]}:
// fields in that order, every key present; an unknown string is null, never
// empty.
[[nodiscard]] JsonRecord nodeFactsRecord(const usb::NodeFacts& facts);

}  // namespace varnel::api
