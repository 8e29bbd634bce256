/*
 * Folds serial nodes into devices and devices into boards, judging by their names alone which
 * belong together. groupTwins joins the nodes that share a key and fills in the node to open, the
 * name's stability and the holders; groupBoards takes such devices and merges those whose keys
 * point to one piece of hardware. Both use the same helpers to join holders, pick the earlier time
 * and order nodes. The name tests expect a key as deviceKey returns it, without directory or
 * prefix.
 */
#include "ctl/device.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "pkg/base/text.hpp"

namespace varnel::ctl {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpperOrDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z'); }
bool isAlphanumeric(char c) { return isUpperOrDigit(c) || (c >= 'a' && c <= 'z'); }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Predicate>
bool allOf(std::string_view text, Predicate predicate) {
  return std::all_of(text.begin(), text.end(), predicate);
}

// True for any character but a digit; both callers have made sure before that the text holds only
// letters and digits.
bool anyLetter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return !isDigit(c); });
}

// The lengths are compared first because the unsigned subtraction would wrap for a text shorter
// than the suffix.
bool endsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equalsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

bool containsIgnoreCase(std::string_view text, std::string_view needle) {
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    if (equalsIgnoreCase(text.substr(at, needle.size()), needle)) return true;
  }
  return false;
}

bool isCallOutNode(std::string_view path) {
  const auto slash = path.rfind('/');
  return path.substr(slash == std::string_view::npos ? 0 : slash + 1).starts_with("cu.");
}

// A pid already there keeps its first entry, so a process holding both twins is listed once.
void addHolders(std::vector<Holder>& into, const std::vector<Holder>& from) {
  for (const Holder& holder : from) {
    const bool known =
        std::any_of(into.begin(), into.end(), [&](const Holder& h) { return h.pid == holder.pid; });
    if (!known) into.push_back(holder);
  }
  std::sort(into.begin(), into.end(),
            [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
}

// Zero stands for unknown and must not win as the smallest: earliest(0, 500) is 500.
std::int64_t earliest(std::int64_t a, std::int64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// The open node first, then the others in byte order.
void orderNodes(Device& device) {
  std::sort(device.nodes.begin(), device.nodes.end());
  const auto open = std::find(device.nodes.begin(), device.nodes.end(), device.open);
  // Brings the open node to the front and leaves the rest sorted: a, b, c with c open becomes c,
  // a, b.
  if (open != device.nodes.end()) std::rotate(device.nodes.begin(), open, open + 1);
}

// "usbmodem1410" for "usbmodem14101": the name of a native-USB board without
// its interface digit, when it is one.
std::optional<std::string_view> interfaceStem(std::string_view key) {
  // "usbmodem" has eight characters, so ten leave at least one before the interface digit. The
  // result is a view into key, whose text must outlive it.
  if (!key.starts_with("usbmodem") || key.size() < 10 || !isDigit(key.back())) return std::nullopt;
  const std::string_view stem = key.substr(0, key.size() - 1);
  if (!isAlphanumeric(stem.back())) return std::nullopt;
  return stem;
}

// "1420" for "wchusbserial1420".
std::optional<std::string_view> wchNumber(std::string_view key) {
  constexpr std::string_view kPrefix = "wchusbserial";
  if (!key.starts_with(kPrefix) || key.size() == kPrefix.size()) return std::nullopt;
  const std::string_view number = key.substr(kPrefix.size());
  if (!allOf(number, isDigit)) return std::nullopt;
  return number;
}

}  // namespace

std::string deviceKey(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  // "/dev/cu.usbserial-1420" and "/dev/tty.usbserial-1420" both give "usbserial-1420".
  for (std::string_view prefix : {"cu.", "tty."}) {
    if (name.starts_with(prefix)) return std::string(name.substr(prefix.size()));
  }
  return std::string(name);
}

bool isBuiltinName(std::string_view key) {
  for (std::string_view name : {"Bluetooth-Incoming-Port", "Bluetooth-Modem", "debug-console",
                                "wlan-debug", "MALS", "SOC"}) {
    if (equalsIgnoreCase(key, name)) return true;
  }
  return endsWithIgnoreCase(key, "-WirelessiAP");
}

bool isBluetoothLike(std::string_view key) {
  // A paired device's serial services: "JBL-Flip-4-SPPDev", "ESP32test-ESP32SPP",
  // "Galaxy-Buds-SerialPort".
  return containsIgnoreCase(key, "bluetooth") || endsWithIgnoreCase(key, "SPPDev") ||
         endsWithIgnoreCase(key, "SPP") || endsWithIgnoreCase(key, "-SerialPort") ||
         endsWithIgnoreCase(key, "-WirelessiAP");
}

NameStability guessNameStability(std::string_view key) {
  constexpr std::string_view kSerial = "usbserial-";
  constexpr std::string_view kModem = "usbmodem";
  constexpr std::string_view kWch = "wchusbserial";
  // Tested first, because the rule for digits below would call 0001 a socket.
  if (key == "usbserial-0001") return NameStability::kDefault;
  if (key.starts_with(kSerial)) {
    std::string_view rest = key.substr(kSerial.size());
    // An FTDI-style factory serial: eight capitals and digits, at least one a
    // letter (A50285BI), and a channel letter on two- and four-port chips.
    std::string_view serial = rest;
    // "A50285BIA" is cut to "A50285BI" for the test, while rest stays whole.
    if (serial.size() == 9 && serial.back() >= 'A' && serial.back() <= 'D') {
      serial.remove_suffix(1);
    }
    if (serial.size() == 8 && allOf(serial, isUpperOrDigit) && anyLetter(serial)) {
      return NameStability::kStable;
    }
    // Catches "1420", and also eight digits without a letter, which the serial test above lets
    // through.
    if (!rest.empty() && allOf(rest, isDigit)) return NameStability::kSocket;
    return NameStability::kUnknown;
  }
  if (key.starts_with(kModem)) {
    const std::string_view rest = key.substr(kModem.size());
    if (rest.empty() || !allOf(rest, isAlphanumeric)) return NameStability::kUnknown;
    // A native-USB board's serial number: long and not all digits, which a
    // socket location is; a short hex suffix is a location of older Macs.
    if (rest.size() >= 8 && anyLetter(rest)) return NameStability::kStable;
    if (allOf(rest, isDigit)) return NameStability::kSocket;
    if (rest.size() <= 7 && allOf(rest, isHexDigit)) return NameStability::kSocket;
    return NameStability::kUnknown;
  }
  // The length is checked because allOf is true for an empty text.
  if (key.starts_with(kWch) && key.size() > kWch.size() &&
      allOf(key.substr(kWch.size()), isDigit)) {
    return NameStability::kSocket;
  }
  return NameStability::kUnknown;
}

std::vector<Device> groupTwins(const std::vector<Node>& nodes) {
  std::map<std::string, Device> byKey;
  for (const Node& node : nodes) {
    const std::string key = deviceKey(node.path);
    Device& device = byKey[key];
    // An empty key marks an entry that byKey has just created; the facts that depend on the name
    // alone are set then.
    if (device.key.empty()) {
      device.key = key;
      device.keys = {key};
      device.builtin = isBuiltinName(key);
      device.stability = guessNameStability(key);
    }
    device.nodes.push_back(node.path);
    // The cu. node opens at once; its tty. twin waits for carrier detect.
    if (device.open.empty() || (isCallOutNode(node.path) && !isCallOutNode(device.open))) {
      device.open = node.path;
      // The open node's description replaces its twin's, but an empty one leaves what was found
      // before.
      if (!node.description.empty()) device.description = node.description;
    }
    if (device.description.empty()) device.description = node.description;
    device.appearedMillis = earliest(device.appearedMillis, node.appearedMillis);
    addHolders(device.holders, node.holders);
  }
  std::vector<Device> devices;
  devices.reserve(byKey.size());
  // The map iterates in byte order of keys, which gives the result its order.
  for (auto& [key, device] : byKey) {
    orderNodes(device);
    devices.push_back(std::move(device));
  }
  return devices;
}

std::vector<Device> groupBoards(const std::vector<Device>& devices) {
  // Each device's group, by index of the group's first device.
  std::vector<std::size_t> groupOf(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) groupOf[i] = i;

  // The stems are views into the keys of devices, which outlive this map.
  std::map<std::string_view, std::vector<std::size_t>> byStem;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (auto stem = interfaceStem(devices[i].key)) byStem[*stem].push_back(i);
  }
  std::vector<bool> grouped(devices.size(), false);
  // Members were added by rising index, so front() is the group's first device: usbmodem14101 at 2
  // and usbmodem14103 at 3 both get group 2. A stem with one member stays on its own.
  for (const auto& [stem, members] : byStem) {
    if (members.size() < 2) continue;
    for (std::size_t i : members) {
      groupOf[i] = members.front();
      grouped[i] = true;
    }
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto number = wchNumber(devices[i].key);
    // A device joins one pair at most. With usbserial-1420 at 0 and wchusbserial1420 at 3, both
    // get group 0, the smaller index, so that the earlier one leads.
    if (!number || grouped[i]) continue;
    const std::string partner = "usbserial-" + std::string(*number);
    for (std::size_t j = 0; j < devices.size(); ++j) {
      if (devices[j].key != partner || grouped[j]) continue;
      groupOf[i] = groupOf[j] = std::min(i, j);
      grouped[i] = grouped[j] = true;
      break;
    }
  }

  std::vector<Device> boards;
  std::map<std::size_t, std::size_t> boardOf;  // group -> position in boards
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // boards.size() is read before the push_back, so it is the position the new board will have. A
    // group is numbered by its first device, which this loop meets first, so the board starts as a
    // copy of it and keeps its key, node to open, description, builtin and stability.
    const auto [at, fresh] = boardOf.try_emplace(groupOf[i], boards.size());
    if (fresh) {
      boards.push_back(devices[i]);
      continue;
    }
    Device& board = boards[at->second];
    const Device& member = devices[i];
    board.keys.push_back(member.key);
    board.nodes.insert(board.nodes.end(), member.nodes.begin(), member.nodes.end());
    board.appearedMillis = earliest(board.appearedMillis, member.appearedMillis);
    addHolders(board.holders, member.holders);
  }
  for (Device& board : boards) {
    // A device left alone keeps the node order it came with.
    if (board.keys.size() > 1) orderNodes(board);
  }
  return boards;
}

}  // namespace varnel::ctl
