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

// "screen (pid 4312)".
[[nodiscard]] std::string holderText(const Holder& holder);

// The boards in the order list shows them: those that may be plugged first,
// newest first, ties in order of keys; then the built-in ones.
[[nodiscard]] std::vector<Device> listOrder(std::vector<Device> boards);

// One line per board, in columns: the node to open, the other nodes, the
// description, the age, the holders, what the name promises. For a terminal
// `columns` wide (0: not a terminal), under a header and within its width.
[[nodiscard]] std::string listText(const std::vector<Device>& boards, std::int64_t nowMillis,
                                   bool colour, std::size_t columns = 0);

// {"devices":[{"path","nodes","name","description","appeared_ms","holders",
//  "name_stability","builtin"}...],"holders_complete":...}
[[nodiscard]] std::string listJson(const std::vector<Device>& boards, bool holdersComplete);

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
