/*
 * Turns the collected node facts into a JSON record, built from the inside out: small helpers make
 * the nested objects, nodeRecord and portlessRecord assemble one entry each, and nodeFactsRecord
 * gathers these into the reply. Fields come out in the order they are appended, so moving a line
 * changes the output. A missing value becomes a null under its key instead of dropping the key.
 */
#include "pkg/api/node_facts_json.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "pkg/usb/port_names.hpp"

namespace varnel::api {

namespace {

JsonRecord holderRecord(const usb::NodeHolder& holder) {
  JsonRecord record;
  record.fields.reserve(2);
  record.fields.emplace_back("pid", holder.pid);
  record.fields.emplace_back("command", holder.command);
  return record;
}

// Tests presence, not content: a default-constructed JsonValue is the null written for a missing
// string.
JsonValue optionalText(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue();
}

JsonValue identityValue(const std::optional<usb::KnownIdentity>& known) {
  if (!known) return {};
  JsonRecord record;
  record.fields.reserve(4);
  record.fields.emplace_back("name", known->name);
  record.fields.emplace_back("kind", usb::kindName(known->kind));
  record.fields.emplace_back("mode", usb::modeName(known->mode));
  record.fields.emplace_back("source", known->source);
  return record;
}

// The device's own facts, the fields a node's "usb" and a portless
// device share.
void addDeviceFields(JsonRecord& record, const platform::UsbDevice& device) {
  // Appends to the caller's record, so the place of the call decides where these five fields land;
  // both callers call it first. The "pid" here is the product id, while a holder's "pid" is a
  // process id.
  record.fields.emplace_back("vid", device.vendorId);
  record.fields.emplace_back("pid", device.productId);
  record.fields.emplace_back("serial", optionalText(device.serial));
  record.fields.emplace_back("manufacturer", optionalText(device.manufacturer));
  record.fields.emplace_back("product", optionalText(device.product));
}

JsonValue usbValue(const std::shared_ptr<const usb::UsbPort>& port) {
  if (!port) return {};
  JsonRecord record;
  record.fields.reserve(8);
  addDeviceFields(record, port->device);
  // The test is for presence, so interface number 0 is written as 0 and only a missing number
  // becomes null.
  record.fields.emplace_back(
      "interface", port->interfaceNumber ? JsonValue(*port->interfaceNumber) : JsonValue());
  // Not part of addDeviceFields because "interface" stands before it here, while a portless device
  // has no such field.
  record.fields.emplace_back("location", port->device.location);
  record.fields.emplace_back("driver", optionalText(port->driver));
  return record;
}

// For names that come as plain text, where empty means there is none; optionalText does the same
// for optional strings.
JsonValue nameValue(std::string_view text) { return text.empty() ? JsonValue() : JsonValue(text); }

JsonRecord nodeRecord(const usb::NodeFact& node) {
  JsonList holders;
  holders.reserve(node.holders.size());
  for (const auto& holder : node.holders) holders.emplace_back(holderRecord(holder));
  JsonList stablePaths;
  for (const auto& path : node.stablePaths) stablePaths.emplace_back(path);
  JsonRecord record;
  record.fields.reserve(10);
  record.fields.emplace_back("path", node.path);
  record.fields.emplace_back("appeared_ms", node.appearedMillis);
  // A node without holders gets an empty list, not null. Whether that list can be taken as final
  // is told by "holders_complete" at the top level.
  record.fields.emplace_back("holders", std::move(holders));
  record.fields.emplace_back("usb", usbValue(node.usb));
  record.fields.emplace_back("stable_paths", std::move(stablePaths));
  record.fields.emplace_back("identity", identityValue(node.knownIdentity));
  record.fields.emplace_back("board", node.board);
  // Both branches are spelled as JsonValue because the conditional operator needs a common type
  // for the name and the null.
  record.fields.emplace_back(
      "builtin", node.builtin ? JsonValue(usb::builtinPortName(*node.builtin)) : JsonValue());
  record.fields.emplace_back("bluetooth", node.bluetooth);
  record.fields.emplace_back("name_stability",
                             nameValue(usb::nameStabilityName(node.nameStability)));
  return record;
}

JsonRecord portlessRecord(const usb::PortlessDevice& portless) {
  JsonRecord record;
  record.fields.reserve(8);
  addDeviceFields(record, portless.device);
  record.fields.emplace_back("location", portless.device.location);
  record.fields.emplace_back("reason", usb::portlessReasonName(portless.reason));
  record.fields.emplace_back("identity", identityValue(portless.knownIdentity));
  return record;
}

}  // namespace

// Nodes and portless devices keep the order they have in facts; nothing is sorted or filtered
// here. The flag covers the holders of the whole reply, not those of a single node.
JsonRecord nodeFactsRecord(const usb::NodeFacts& facts) {
  JsonList nodes;
  nodes.reserve(facts.nodes.size());
  for (const auto& node : facts.nodes) nodes.emplace_back(nodeRecord(node));
  JsonList portless;
  portless.reserve(facts.usbWithoutPort.size());
  for (const auto& device : facts.usbWithoutPort) portless.emplace_back(portlessRecord(device));
  JsonRecord record;
  record.fields.reserve(3);
  record.fields.emplace_back("nodes", std::move(nodes));
  record.fields.emplace_back("holders_complete", facts.holdersComplete);
  record.fields.emplace_back("usb_without_port", std::move(portless));
  return record;
}

}  // namespace varnel::api
