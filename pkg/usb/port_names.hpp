#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::usb {

// What a node's name alone says about the port behind it: the rules for
// ports whose registry facts are not known (a Mac whose registry could not
// be read, a fixture file), and for what only the name can tell (whether it
// survives a move to another USB socket). Every answer but the built-in
// ports is a guess.

// The node name without "/dev/" (or any directory) and without its "cu." or
// "tty." prefix: the name a node's twin shares.
[[nodiscard]] std::string deviceKey(std::string_view path);

// Whether the node is the call-out one of a cu./tty. pair: it opens at once,
// where its tty. twin waits for carrier detect.
[[nodiscard]] bool isCallOutNode(std::string_view path);

// The ports that belong to the computer itself, never a board.
enum class BuiltinPort {
  kBluetoothIncoming,  // Bluetooth-Incoming-Port
  kBluetoothModem,     // Bluetooth-Modem, older macOS
  kDebugConsole,       // debug-console
  kWirelessDebug,      // wlan-debug
  kAppleInternal,      // MALS, SOC: Apple silicon's debug channels
  kWirelessAccessory,  // *-WirelessiAP: a paired accessory's channel
};

// Which built-in port the key names, if any.
[[nodiscard]] std::optional<BuiltinPort> builtinPort(std::string_view key);
[[nodiscard]] std::string_view builtinPortName(BuiltinPort port);  // "bluetooth_incoming", ...

// A Bluetooth serial service of a paired device, or any name that says
// Bluetooth; never a USB board.
[[nodiscard]] bool isBluetoothLike(std::string_view key);

// What a device's name says about whether it survives a move to another USB
// socket, guessed from the name alone.
enum class NameStability { kUnknown, kStable, kSocket, kDefault };
[[nodiscard]] NameStability guessNameStability(std::string_view key);
// "stable", "socket", "default"; empty for kUnknown.
[[nodiscard]] std::string_view nameStabilityName(NameStability stability);

// For each key (distinct, in byte order), the key of the board it is
// guessed to belong to: the first key of its group. A group is the
// interfaces of one native-USB board (usbmodem14101 and usbmodem14103, names
// equal but for the last digit) or one CH34x adapter claimed by two drivers
// (wchusbserialN beside usbserial-N); any other key is a board of its own.
[[nodiscard]] std::vector<std::string> guessBoardKeys(const std::vector<std::string>& keys);

}  // namespace varnel::usb
