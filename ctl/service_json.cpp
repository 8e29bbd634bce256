/*
 * Turns the service's JSON into a Snapshot. A nodes reply is unwrapped by envelopeData, while an
 * event carries its facts directly; both end in snapshotFromFacts, which builds the nodes and the
 * devices without a port. Broken JSON or a missing node list is an Error, but an optional field
 * that is missing or of the wrong type reads as absent, and an unusable entry is skipped without
 * failing the rest. addScanDescriptions comes afterwards, since it only fills in nodes the
 * snapshot already has.
 */
#include "ctl/service_json.hpp"

#include <boost/json.hpp>
#include <optional>
#include <unordered_map>

#include "pkg/usb/port_names.hpp"

namespace varnel::ctl {

namespace json = boost::json;

namespace {

// The envelope's data, or the error it carries.
Result<json::object> envelopeData(std::string_view body) {
  // With an error code passed in, malformed JSON is reported through ec instead of thrown.
  boost::system::error_code ec;
  json::value parsed = json::parse(body, ec);
  if (ec || !parsed.is_object()) return Error("the service's reply is not JSON");
  json::object& envelope = parsed.as_object();
  const json::value* success = envelope.if_contains("success");
  if (success == nullptr || !success->is_bool()) return Error("the service's reply is no envelope");
  // A failure's own message is passed on unchanged, so callers see the service's words as the
  // Error.
  if (!success->as_bool()) {
    const json::value* error = envelope.if_contains("error");
    if (error != nullptr && error->is_string()) return Error(std::string(error->as_string()));
    return Error("the service failed without saying why");
  }
  json::value* data = envelope.if_contains("data");
  if (data == nullptr || !data->is_object()) return Error("the service's reply has no data");
  // The object is moved out because parsed, which holds it, ends with this function.
  return std::move(data->as_object());
}

// Missing, null and non-string values all give "", the same as an empty string; optionalString
// keeps that difference.
std::string stringField(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

std::int64_t integerField(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  if (value == nullptr) return 0;
  if (value->is_int64()) return value->as_int64();
  // The parser uses uint64 only for values too large for int64, so they turn negative here:
  // 18446744073709551615 becomes -1. The callers' range checks then refuse such a value or raise
  // it to 0. A number written with a fraction, such as 12.0, is a double and gives 0.
  if (value->is_uint64()) return static_cast<std::int64_t>(value->as_uint64());
  return 0;
}

// A string, or none for null, a missing field or anything else.
std::optional<std::string> optionalString(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

// Tells a real 0 from no number, which integerField can't: USB interface 0 is valid and must not
// be confused with an unknown one.
std::optional<std::int64_t> optionalInteger(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  if (value == nullptr || !(value->is_int64() || value->is_uint64())) return std::nullopt;
  return integerField(object, name);
}

// The pointer refers into object and lasts only as long as it does. usbPortFrom and identityFrom
// accept the nullptr given for a missing field.
const json::object* objectField(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  return value != nullptr && value->is_object() ? &value->as_object() : nullptr;
}

// The fields a node's "usb" and a portless device share; none when the ids
// are not 16-bit numbers.
std::optional<platform::UsbDevice> usbDeviceFrom(const json::object& object) {
  const std::optional<std::int64_t> vid = optionalInteger(object, "vid");
  const std::optional<std::int64_t> pid = optionalInteger(object, "pid");
  // The ids arrive as plain JSON numbers: 4292 and 60000 are 10c4:ea60. Without the range check
  // the casts below would cut 65536 down to 0 and name a different device.
  if (!vid || !pid || *vid < 0 || *vid > 0xffff || *pid < 0 || *pid > 0xffff) return std::nullopt;
  platform::UsbDevice device;
  device.vendorId = static_cast<std::uint16_t>(*vid);
  device.productId = static_cast<std::uint16_t>(*pid);
  device.serial = optionalString(object, "serial");
  device.manufacturer = optionalString(object, "manufacturer");
  device.product = optionalString(object, "product");
  device.location = stringField(object, "location");
  return device;
}

std::optional<UsbPort> usbPortFrom(const json::object* object) {
  if (object == nullptr) return std::nullopt;
  std::optional<platform::UsbDevice> device = usbDeviceFrom(*object);
  if (!device) return std::nullopt;
  UsbPort port{std::move(*device), std::nullopt, optionalString(*object, "driver")};
  // An interface number outside one byte is left unset, but the port is kept: its device is still
  // known.
  if (const std::optional<std::int64_t> number = optionalInteger(*object, "interface");
      number && *number >= 0 && *number <= 0xff) {
    port.interfaceNumber = static_cast<int>(*number);
  }
  return port;
}

std::optional<Identity> identityFrom(const json::object* object) {
  if (object == nullptr) return std::nullopt;
  Identity identity{stringField(*object, "name"), stringField(*object, "kind"),
                    stringField(*object, "mode"), stringField(*object, "source")};
  // An identity is of use only with a name, so one without counts as none, whatever its other
  // fields say.
  if (identity.name.empty()) return std::nullopt;
  return identity;
}

NameStability stabilityFrom(std::string_view name) {
  // Compares with the names nameStabilityName gives, so the spelling is kept in one place. A value
  // added to the enum must be added to this list too, or its name reads as kUnknown, as do empty
  // and unfamiliar texts.
  for (const NameStability stability :
       {NameStability::kStable, NameStability::kSocket, NameStability::kDefault}) {
    if (name == usb::nameStabilityName(stability)) return stability;
  }
  return NameStability::kUnknown;
}

std::vector<std::string> stringsField(const json::object& object, std::string_view name) {
  std::vector<std::string> strings;
  const json::value* value = object.if_contains(name);
  if (value == nullptr || !value->is_array()) return strings;
  for (const json::value& entry : value->as_array()) {
    // Entries that aren't strings are dropped and the others keep their order: ["a", 7, "b"] gives
    // "a" and "b".
    if (entry.is_string()) strings.emplace_back(entry.as_string());
  }
  return strings;
}

bool boolField(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  return value != nullptr && value->is_bool() && value->as_bool();
}

std::vector<PortlessDevice> portlessFrom(const json::object& facts) {
  std::vector<PortlessDevice> portless;
  const json::value* list = facts.if_contains("usb_without_port");
  // No list means no such devices, not an error, unlike the node list in snapshotFromFacts.
  if (list == nullptr || !list->is_array()) return portless;
  for (const json::value& entry : list->as_array()) {
    if (!entry.is_object()) continue;
    const json::object& object = entry.as_object();
    std::optional<platform::UsbDevice> device = usbDeviceFrom(object);
    // Without valid ids there is no device to describe, so the entry is left out; a missing reason
    // or identity doesn't cost it its place.
    if (!device) continue;
    portless.push_back({std::move(*device), stringField(object, "reason"),
                        identityFrom(objectField(object, "identity"))});
  }
  return portless;
}

// The nodes of a "facts" object: {"nodes":[...],"holders_complete":...}.
Result<Snapshot> snapshotFromFacts(const json::object& facts) {
  const json::value* nodes = facts.if_contains("nodes");
  if (nodes == nullptr || !nodes->is_array()) return Error("the service's reply lists no nodes");
  Snapshot snapshot;
  const json::value* complete = facts.if_contains("holders_complete");
  // Only an explicit false marks the holders as incomplete; a missing or non-boolean field counts
  // as complete.
  snapshot.holdersComplete = complete == nullptr || !complete->is_bool() || complete->as_bool();
  for (const json::value& entry : nodes->as_array()) {
    if (!entry.is_object()) continue;
    const json::object& object = entry.as_object();
    Node node;
    node.path = stringField(object, "path");
    // The path is what addScanDescriptions matches on, so a node without one is dropped.
    if (node.path.empty()) continue;
    // Negative times become 0, the value a missing time has as well.
    node.appearedMillis = std::max<std::int64_t>(0, integerField(object, "appeared_ms"));
    node.usb = usbPortFrom(objectField(object, "usb"));
    node.stablePaths = stringsField(object, "stable_paths");
    node.identity = identityFrom(objectField(object, "identity"));
    node.board = stringField(object, "board");
    node.builtin = stringField(object, "builtin");
    node.bluetooth = boolField(object, "bluetooth");
    node.stability = stabilityFrom(stringField(object, "name_stability"));
    if (const json::value* holders = object.if_contains("holders");
        holders != nullptr && holders->is_array()) {
      for (const json::value& h : holders->as_array()) {
        if (!h.is_object()) continue;
        const std::int64_t pid = integerField(h.as_object(), "pid");
        // 0 is what a missing pid reads as, and 0x7fffffff is the largest 32-bit int, so the cast
        // below keeps the value.
        if (pid <= 0 || pid > 0x7fffffff) continue;
        std::string command = stringField(h.as_object(), "command");
        // A holder without a command is still listed, as "?", because its pid alone shows that the
        // port is in use.
        node.holders.push_back({static_cast<int>(pid), command.empty() ? "?" : std::move(command)});
      }
    }
    snapshot.nodes.push_back(std::move(node));
  }
  snapshot.usbWithoutPort = portlessFrom(facts);
  return snapshot;
}

}  // namespace

Result<Snapshot> snapshotFromNodesReply(std::string_view body) {
  Result<json::object> data = envelopeData(body);
  if (!data.ok()) return data.error();
  return snapshotFromFacts(data.value());
}

Result<Snapshot> snapshotFromEvent(std::string_view data) {
  boost::system::error_code ec;
  const json::value parsed = json::parse(data, ec);
  if (ec || !parsed.is_object()) return Error("the service's event is not JSON");
  const json::object& event = parsed.as_object();
  // Errors are looked for before the facts, so an event with both gives the error, and scan_error
  // wins over facts_error. A null in either field isn't a string and doesn't count as an error.
  if (const json::value* error = event.if_contains("scan_error");
      error != nullptr && error->is_string()) {
    return Error(std::string(error->as_string()));
  }
  if (const json::value* error = event.if_contains("facts_error");
      error != nullptr && error->is_string()) {
    return Error(std::string(error->as_string()));
  }
  const json::value* facts = event.if_contains("facts");
  if (facts == nullptr || !facts->is_object()) {
    return Error("the service's event carries no node facts");
  }
  return snapshotFromFacts(facts->as_object());
}

// The checks that can fail come before the first change, so on an Error the snapshot is as it was.
Error addScanDescriptions(Snapshot& snapshot, std::string_view body) {
  Result<json::object> data = envelopeData(body);
  if (!data.ok()) return data.error();
  const json::value* ports = data.value().if_contains("serial_ports");
  if (ports == nullptr || !ports->is_array()) return Error("the service's reply lists no ports");
  std::unordered_map<std::string, std::string> descriptions;
  for (const json::value& entry : ports->as_array()) {
    if (!entry.is_object()) continue;
    // emplace keeps the first description when a port name repeats. Entries without a name gather
    // under "", which matches no node from snapshotFromFacts, since those have a path.
    descriptions.emplace(stringField(entry.as_object(), "port_name"),
                         stringField(entry.as_object(), "description"));
  }
  for (Node& node : snapshot.nodes) {
    // An empty description doesn't overwrite what the node has, and a node the scan doesn't list
    // stays unchanged.
    if (auto it = descriptions.find(node.path); it != descriptions.end() && !it->second.empty()) {
      node.description = it->second;
    }
  }
  return {};
}

}  // namespace varnel::ctl
