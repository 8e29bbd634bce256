#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/change_tracker.hpp"
#include "ctl/device.hpp"

namespace varnel::ctl {

// Colour only on a terminal, never when NO_COLOR is set to anything
// (https://no-color.org) or the terminal says it is dumb. The variables are
// passed as getenv gives them: nullptr when unset.
[[nodiscard]] bool colourWanted(bool isTerminal, const char* noColor, const char* term);

// "just now", "12 s ago", "3 min ago", "5 h ago", "2 d ago"; "-" when unknown.
[[nodiscard]] std::string ageText(std::int64_t appearedMillis, std::int64_t nowMillis);

// "stable name", "changes with the USB socket", "factory serial, may repeat",
// "built-in"; "-" when the name says nothing.
[[nodiscard]] std::string nameText(const Device& board);

// What the board is: its USB device's own product string; else the name
// the table of known identities gives its VID:PID ("Silicon Labs CP210x (USB
// serial chip, board unknown)" for a bridge chip); else its description
// from its name, "(guess)" after it unless it is a built-in port.
[[nodiscard]] std::string productText(const Device& board);

// One line per USB device without a serial port, for after the list: "no
// port: 2e8a:0003 RP2 Boot, serial E0C9125B0D9B, at 1-8: in its
// bootloader, no serial port (a drive appears)", or for a bridge whose
// driver is missing or not allowed, where to look on macOS and on Linux.
[[nodiscard]] std::string portlessText(const std::vector<PortlessDevice>& devices, bool colour);

// "screen (pid 4312)".
[[nodiscard]] std::string holderText(const Holder& holder);

// The boards in the order list shows them: those that may be plugged first,
// newest first, ties in order of keys; then the built-in ones.
[[nodiscard]] std::vector<Device> listOrder(std::vector<Device> boards);

// One line per board, in columns: the node to open, the other nodes, the
// product (productText), the VID:PID ("10c4:ea60"), the serial, the age, the
// holders, what the name promises; "-" for what is not known. For a
// terminal `columns` wide (0: not a terminal), under a header and within
// its width.
[[nodiscard]] std::string listText(const std::vector<Device>& boards, std::int64_t nowMillis,
                                   bool colour, std::size_t columns = 0);

// {"devices":[{"path","nodes","name","names","description","appeared_ms",
//  "holders","name_stability","builtin","bluetooth","product","usb",
//  "identity","stable_paths","board"}...],"holders_complete":...,
//  "usb_without_port":[...]}, "usb", "identity" and each portless device as
// the service's /api/nodes writes them.
[[nodiscard]] std::string listJson(const std::vector<Device>& boards, bool holdersComplete,
                                   const std::vector<PortlessDevice>& portless = {});

// "appeared /dev/cu.x", "gone /dev/cu.x", "moved /dev/cu.a -> /dev/cu.b",
// "held /dev/cu.x screen (pid 4312)", "freed /dev/cu.x screen (pid 4312)".
[[nodiscard]] std::string changeLine(const Change& change, bool colour);

// The same as one JSON object: {"event","path","at_ms"} with "from" for a
// move and "pid" and "command" for held and freed.
[[nodiscard]] std::string changeJson(const Change& change);

// What watch starts from, for standard error: "watching 3 devices
// (/dev/cu.a, /dev/cu.b, /dev/cu.c) through the service's stream; Ctrl-C
// ends it", at most kNamedDevices of them named.
inline constexpr std::size_t kNamedDevices = 4;
[[nodiscard]] std::string watchStartText(const std::vector<Device>& devices, bool throughService);

// "varnelctl: MESSAGE\n", the message as visibleText shows it: it may quote
// a name, an argument or the service's error text.
[[nodiscard]] std::string messageLine(std::string_view message);

}  // namespace varnel::ctl
