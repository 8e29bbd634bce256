/*
 * Draws guesses about a port from its node name. deviceKey strips the directory and the cu. or
 * tty. prefix; the built-in, Bluetooth, stability and board rules work on the key that is left,
 * while isCallOutNode needs the path because the key has lost the prefix. These rules look at one
 * key at a time, except guessBoardKeys, which compares a whole list to find keys of one board.
 * Nothing here keeps state between calls.
 */
#include "pkg/usb/port_names.hpp"

#include <algorithm>
#include <map>

#include "pkg/base/text.hpp"

namespace varnel::usb {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpperOrDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z'); }
bool isAlphanumeric(char c) { return isUpperOrDigit(c) || (c >= 'a' && c <= 'z'); }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Predicate>
bool allOf(std::string_view text, Predicate predicate) {
  // True for empty text, so callers rule that out first where an empty name must not pass.
  return std::all_of(text.begin(), text.end(), predicate);
}

// Counts every non-digit as a letter, so it is meaningful only on text already checked to be
// alphanumeric.
bool anyLetter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return !isDigit(c); });
}

bool endsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equalsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

bool containsIgnoreCase(std::string_view text, std::string_view needle) {
  // Adding on the left avoids the unsigned wrap that text.size() - needle.size() would give for a
  // needle longer than the text.
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    if (equalsIgnoreCase(text.substr(at, needle.size()), needle)) return true;
  }
  return false;
}

std::string_view nodeName(std::string_view path) {
  const auto slash = path.rfind('/');
  return path.substr(slash == std::string_view::npos ? 0 : slash + 1);
}

// "usbmodem1410" for "usbmodem14101": the name of a native-USB board without
// its interface digit, when it is one.
std::optional<std::string_view> interfaceStem(std::string_view key) {
  // Ten characters are "usbmodem" plus two, so at least one is left after the interface digit
  // goes.
  if (!key.starts_with("usbmodem") || key.size() < 10 || !isDigit(key.back())) return std::nullopt;
  const std::string_view stem = key.substr(0, key.size() - 1);
  // Refuses a stem ending in punctuation: usbmodem-1 would leave usbmodem-.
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
  const std::string_view name = nodeName(path);
  // At most one prefix goes: cu.tty.x gives tty.x.
  for (std::string_view prefix : {"cu.", "tty."}) {
    if (name.starts_with(prefix)) return std::string(name.substr(prefix.size()));
  }
  return std::string(name);
}

bool isCallOutNode(std::string_view path) { return nodeName(path).starts_with("cu."); }

std::optional<BuiltinPort> builtinPort(std::string_view key) {
  struct Rule {
    std::string_view name;
    BuiltinPort port;
  };
  static constexpr Rule kRules[] = {
      {"Bluetooth-Incoming-Port", BuiltinPort::kBluetoothIncoming},
      {"Bluetooth-Modem", BuiltinPort::kBluetoothModem},
      {"debug-console", BuiltinPort::kDebugConsole},
      {"wlan-debug", BuiltinPort::kWirelessDebug},
      {"MALS", BuiltinPort::kAppleInternal},
      {"SOC", BuiltinPort::kAppleInternal},
  };
  // The whole key has to match, ignoring case: soc is a built-in port, SOC2 is not.
  for (const Rule& rule : kRules) {
    if (equalsIgnoreCase(key, rule.name)) return rule.port;
  }
  if (endsWithIgnoreCase(key, "-WirelessiAP")) return BuiltinPort::kWirelessAccessory;
  return std::nullopt;
}

std::string_view builtinPortName(BuiltinPort port) {
  switch (port) {
    case BuiltinPort::kBluetoothIncoming:
      return "bluetooth_incoming";
    case BuiltinPort::kBluetoothModem:
      return "bluetooth_modem";
    case BuiltinPort::kDebugConsole:
      return "debug_console";
    case BuiltinPort::kWirelessDebug:
      return "wireless_debug";
    case BuiltinPort::kAppleInternal:
      return "apple_internal";
    case BuiltinPort::kWirelessAccessory:
      return "wireless_accessory";
  }
  return {};
}

bool isBluetoothLike(std::string_view key) {
  // A paired device's serial services: "JBL-Flip-4-SPPDev", "ESP32test-ESP32SPP",
  // "Galaxy-Buds-SerialPort"; Linux's RFCOMM ports.
  return containsIgnoreCase(key, "bluetooth") || endsWithIgnoreCase(key, "SPPDev") ||
         endsWithIgnoreCase(key, "SPP") || endsWithIgnoreCase(key, "-SerialPort") ||
         endsWithIgnoreCase(key, "-WirelessiAP") || key.starts_with("rfcomm");
}

NameStability guessNameStability(std::string_view key) {
  constexpr std::string_view kSerial = "usbserial-";
  constexpr std::string_view kModem = "usbmodem";
  constexpr std::string_view kWch = "wchusbserial";
  // Has to precede the usbserial- branch, where the all-digit 0001 would count as a socket
  // location.
  if (key == "usbserial-0001") return NameStability::kDefault;
  if (key.starts_with(kSerial)) {
    std::string_view rest = key.substr(kSerial.size());
    // An FTDI-style factory serial: eight capitals and digits, at least one a
    // letter (A50285BI), and a channel letter on two- and four-port chips.
    std::string_view serial = rest;
    // Only a ninth character is taken as a channel, so A50285BIA is tested as A50285BI, while an
    // eight-character serial ending in A to D stays whole.
    if (serial.size() == 9 && serial.back() >= 'A' && serial.back() <= 'D') {
      serial.remove_suffix(1);
    }
    if (serial.size() == 8 && allOf(serial, isUpperOrDigit) && anyLetter(serial)) {
      return NameStability::kStable;
    }
    // Tests rest, not the shortened serial: 12345678 is a socket location, but 12345678A fails
    // both tests and stays unknown.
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
    // What is left has a letter and is under eight characters: fa131 is hex and gives kSocket,
    // 12g4 gives kUnknown.
    if (rest.size() <= 7 && allOf(rest, isHexDigit)) return NameStability::kSocket;
    return NameStability::kUnknown;
  }
  // The bare prefix is excluded because allOf would accept the empty rest.
  if (key.starts_with(kWch) && key.size() > kWch.size() &&
      allOf(key.substr(kWch.size()), isDigit)) {
    return NameStability::kSocket;
  }
  return NameStability::kUnknown;
}

std::string_view nameStabilityName(NameStability stability) {
  switch (stability) {
    case NameStability::kStable:
      return "stable";
    case NameStability::kSocket:
      return "socket";
    case NameStability::kDefault:
      return "default";
    case NameStability::kUnknown:
      break;
  }
  return {};
}

std::vector<std::string> guessBoardKeys(const std::vector<std::string>& keys) {
  // Each key's group, by index of the group's first key.
  std::vector<std::size_t> groupOf(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) groupOf[i] = i;

  // Indexes are pushed in ascending order, so front() below is the group's first key. The views
  // point into keys, which outlives the map.
  std::map<std::string_view, std::vector<std::size_t>> byStem;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (auto stem = interfaceStem(keys[i])) byStem[*stem].push_back(i);
  }
  std::vector<bool> grouped(keys.size(), false);
  for (const auto& [stem, members] : byStem) {
    if (members.size() < 2) continue;
    for (std::size_t i : members) {
      groupOf[i] = members.front();
      grouped[i] = true;
    }
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto number = wchNumber(keys[i]);
    if (!number || grouped[i]) continue;
    const std::string partner = "usbserial-" + std::string(*number);
    for (std::size_t j = 0; j < keys.size(); ++j) {
      // A partner already claimed is passed over, so a group made here is exactly one pair.
      if (keys[j] != partner || grouped[j]) continue;
      // Both still point at themselves here, so setting the two is enough. With keys in byte order
      // usbserial-1420 precedes wchusbserial1420 and names the board.
      groupOf[i] = groupOf[j] = std::min(i, j);
      grouped[i] = grouped[j] = true;
      break;
    }
  }
  std::vector<std::string> boards;
  boards.reserve(keys.size());
  // One entry per key in the same order, which guessBoards relies on.
  for (std::size_t i = 0; i < keys.size(); ++i) boards.push_back(keys[groupOf[i]]);
  return boards;
}

}  // namespace varnel::usb
