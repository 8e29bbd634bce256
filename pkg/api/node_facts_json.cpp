/*
 * Turns collected node facts into JSON records from the inside out: holders go into nodes, and
 * nodes into the top record. Fields are appended in the order in which the text shows them, so
 * reordering the calls changes the output.
 */
#include "pkg/api/node_facts_json.hpp"

namespace varnel::api {

namespace {

JsonRecord holderRecord(const usb::NodeHolder& holder) {
  JsonRecord record;
  record.fields.reserve(2);
  record.fields.emplace_back("pid", holder.pid);
  record.fields.emplace_back("command", holder.command);
  return record;
}

JsonRecord nodeRecord(const usb::NodeFact& node) {
  JsonList holders;
  holders.reserve(node.holders.size());
  for (const auto& holder : node.holders) holders.emplace_back(holderRecord(holder));
  JsonRecord record;
  record.fields.reserve(3);
  record.fields.emplace_back("path", node.path);
  record.fields.emplace_back("appeared_ms", node.appearedMillis);
  // Added even when the list is empty, so that a node nobody holds still has the key.
  record.fields.emplace_back("holders", std::move(holders));
  return record;
}

}  // namespace

JsonRecord nodeFactsRecord(const usb::NodeFacts& facts) {
  JsonList nodes;
  nodes.reserve(facts.nodes.size());
  for (const auto& node : facts.nodes) nodes.emplace_back(nodeRecord(node));
  JsonRecord record;
  record.fields.reserve(2);
  record.fields.emplace_back("nodes", std::move(nodes));
  record.fields.emplace_back("holders_complete", facts.holdersComplete);
  return record;
}

}  // namespace varnel::api
