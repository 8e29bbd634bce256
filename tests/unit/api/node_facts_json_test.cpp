/*
 * Turns NodeFacts into a record and compares the JSON text, which shows that fields keep their
 * declared order and not a sorted one.
 */
#include "pkg/api/node_facts_json.hpp"

#include <gtest/gtest.h>

#include "pkg/api/json_writer.hpp"

namespace varnel::api {
namespace {

TEST(NodeFactsRecord, WritesTheFieldsInOrder) {
  usb::NodeFacts facts;
  facts.nodes.push_back({"/dev/cu.usbserial-1420", 1797350788906, {{4312, "screen"}}, {5, 101}});
  // The quotation mark in the path must come out escaped, and a node without holders gets an empty
  // list. The last pair of each node is not written.
  facts.nodes.push_back({"/dev/tty.x\"", 1, {}, {5, 102}});
  facts.holdersComplete = false;
  std::string text;
  appendJson(text, nodeFactsRecord(facts));
  EXPECT_EQ(text,
            "{\"nodes\":[{\"path\":\"/dev/cu.usbserial-1420\",\"appeared_ms\":1797350788906,"
            "\"holders\":[{\"pid\":4312,\"command\":\"screen\"}]},{\"path\":\"/dev/tty.x\\\"\","
            "\"appeared_ms\":1,\"holders\":[]}],\"holders_complete\":false}");
  // appendJson adds to the text it is given, so the first result has to go.
  text.clear();
  appendJson(text, nodeFactsRecord(usb::NodeFacts{}));
  EXPECT_EQ(text, "{\"nodes\":[],\"holders_complete\":true}");
}

}  // namespace
}  // namespace varnel::api
