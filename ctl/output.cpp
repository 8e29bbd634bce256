/*
 * Turns ports, holders, changes and messages into the text varnelctl shows, as lines for people
 * and as JSON documents for scripts. Nothing here prints or asks for the time: the clock, the
 * colour choice and the terminal's width are passed in, and the callers get strings back. Table
 * cells and change lines take outside text through visibleText, while documents take it through
 * jsonString and are finished by documentText. productText serves both the table and the JSON, so
 * a port is described alike in the two.
 */
#include "ctl/output.hpp"

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <string_view>

#include "ctl/visible_text.hpp"
#include "pkg/usb/identity_table.hpp"
#include "pkg/usb/node_facts.hpp"
#include "pkg/usb/port_names.hpp"

namespace varnel::ctl {

namespace json = boost::json;

namespace {

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kReset = "\x1b[0m";

// Characters as a terminal counts them, near enough: UTF-8 sequences once.
std::size_t displayWidth(std::string_view text) {
  // A UTF-8 continuation byte has the form 10xxxxxx, so counting the other bytes counts the
  // sequences: "…" is three bytes and one character.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

// Each painted piece closes with its own reset, so pieces can be joined in any order but not
// nested: an inner reset would end the outer colour too. Empty text gets no codes.
std::string painted(std::string_view text, std::string_view colour, bool enabled) {
  if (!enabled || text.empty()) return std::string(text);
  return std::string(colour) + std::string(text) + std::string(kReset);
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// Every string of a document is well-formed, whatever the names: a JSON
// reader may refuse one that is not (RFC 8259 section 8.1).
json::string jsonString(std::string_view text) { return json::string(wellFormedText(text)); }

// The filter runs over the finished document, and the line end is added after it because that is a
// control byte itself.
std::string documentText(const json::value& document) {
  return withoutControlBytes(json::serialize(document)) + "\n";
}

// A missing value becomes null and not a missing field, so a script finds the same fields for
// every device.
json::value optionalJson(const std::optional<std::string>& text) {
  return text ? json::value(jsonString(*text)) : json::value();
}

// The service's own shapes (see api::nodeFactsRecord), so that a script reads
// the same fields from either.
void addDeviceFields(json::object& object, const platform::UsbDevice& device) {
  object["vid"] = device.vendorId;
  object["pid"] = device.productId;
  object["serial"] = optionalJson(device.serial);
  object["manufacturer"] = optionalJson(device.manufacturer);
  object["product"] = optionalJson(device.product);
}

// The whole object is null for a port with no USB device known; inside it, an unknown interface or
// driver is null by itself.
json::value usbJson(const std::optional<UsbPort>& port) {
  if (!port) return nullptr;
  json::object object;
  addDeviceFields(object, port->device);
  object["interface"] = port->interfaceNumber ? json::value(*port->interfaceNumber) : json::value();
  object["location"] = jsonString(port->device.location);
  object["driver"] = optionalJson(port->driver);
  return object;
}

json::value identityJson(const std::optional<Identity>& identity) {
  if (!identity) return nullptr;
  return json::object{{"name", jsonString(identity->name)},
                      {"kind", jsonString(identity->kind)},
                      {"mode", jsonString(identity->mode)},
                      {"source", jsonString(identity->source)}};
}

json::array stringsJson(const std::vector<std::string>& strings) {
  json::array list;
  for (const std::string& text : strings) list.push_back(jsonString(text));
  return list;
}

json::array holdersJson(const std::vector<Holder>& holders) {
  json::array list;
  for (const Holder& holder : holders) {
    list.push_back(json::object{{"pid", holder.pid}, {"command", jsonString(holder.command)}});
  }
  return list;
}

// The first `width` characters of text, the last of them "…" when it was
// longer.
std::string cutToWidth(const std::string& text, std::size_t width) {
  // Width 0 returns the text uncut, and must: width - 1 below would wrap round.
  if (displayWidth(text) <= width || width == 0) return text;
  std::size_t chars = 0;
  std::size_t at = 0;
  // Stops at the first byte of the character numbered width, so a UTF-8 sequence is never split
  // and one place is left for the "…". "abcdef" cut to 4 stops at 'd' and gives "abc…".
  for (; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) continue;
    if (chars++ == width - 1) break;
  }
  return text.substr(0, at) + "…";
}

}  // namespace

// NO_COLOR counts only when it is set and not empty. A missing TERM does not turn colour off; only
// "dumb" does.
bool colourWanted(bool isTerminal, const char* noColor, const char* term) {
  if (!isTerminal) return false;
  if (noColor != nullptr && noColor[0] != '\0') return false;
  return term == nullptr || std::string_view(term) != "dumb";
}

// A time of 0 or less means that it is not known. An appearance later than now, as after a clock
// change, counts as "just now". Units are rounded down: 119 seconds is "1 min ago", and 90000
// seconds, being 25 hours, is "1 d ago".
std::string ageText(std::int64_t appearedMillis, std::int64_t nowMillis) {
  if (appearedMillis <= 0) return "-";
  const std::int64_t seconds = std::max<std::int64_t>(0, nowMillis - appearedMillis) / 1000;
  if (seconds < 1) return "just now";
  if (seconds < 60) return std::to_string(seconds) + " s ago";
  const std::int64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + " min ago";
  const std::int64_t hours = minutes / 60;
  if (hours < 24) return std::to_string(hours) + " h ago";
  return std::to_string(hours / 24) + " d ago";
}

std::string nameText(const Device& board) {
  // Comes before the stability, so a built-in port says so whatever its stability holds.
  if (board.builtin) return "built-in";
  switch (board.stability) {
    case NameStability::kStable:
      return "stable name";
    case NameStability::kSocket:
      return "changes with the USB socket";
    case NameStability::kDefault:
      return "factory serial, may repeat";
    case NameStability::kUnknown:
      break;
  }
  return "-";
}

std::string identityText(const Identity& identity) {
  // A bridge chip's row names the chip: any board may carry it.
  if (identity.kind == usb::kindName(usb::IdentityKind::kChip)) {
    return identity.name + " (USB serial chip, board unknown)";
  }
  return identity.name;
}

// Goes from the best source to the weakest: the device's own product string, then the identity
// found for it, then the description, and the key when that is empty.
std::string productText(const Device& board) {
  if (board.usb && board.usb->device.product) return *board.usb->device.product;
  if (board.identity) return identityText(*board.identity);
  std::string text = board.description.empty() ? board.key : board.description;
  // The built-in ports are known by name; any other port without a USB
  // device known behind it is described from its name alone.
  if (!board.usb && !board.builtin) text += " (guess)";
  return text;
}

std::string portlessText(const std::vector<PortlessDevice>& devices, bool colour) {
  std::string out;
  for (const PortlessDevice& portless : devices) {
    const platform::UsbDevice& device = portless.device;
    std::string name = device.product      ? *device.product
                       : portless.identity ? identityText(*portless.identity)
                                           : std::string("USB device");
    std::string where = device.serial ? "serial " + *device.serial + ", " : std::string();
    where += "at " + device.location;
    std::string reason;
    // The reason arrives as text, so it is compared with the names the usb package gives its
    // reasons. One that is not known here still gets a line, with the plain "no serial port".
    if (portless.reason == usb::portlessReasonName(usb::PortlessReason::kBootloader)) {
      reason = "in its bootloader, no serial port (a drive appears)";
    } else if (portless.reason == usb::portlessReasonName(usb::PortlessReason::kNoDriver)) {
      reason =
          "no serial port: driver missing or not allowed (macOS: allow it in System Settings > "
          "Privacy & Security, or install the vendor's driver; Linux: no driver bound, see "
          "dmesg and whether its kernel module is there)";
    } else {
      reason = "no serial port";
    }
    // Only what comes from the device goes through visibleText; the label's colour codes are added
    // outside it.
    out += painted("no port:", kYellow, colour) + " " +
           vidPidText(device.vendorId, device.productId) + " " + visibleText(name) + ", " +
           visibleText(where) + ": " + reason + "\n";
  }
  return out;
}

std::string holderText(const Holder& holder) {
  return visibleText(holder.command) + " (pid " + std::to_string(holder.pid) + ")";
}

// Built-in ports go last, and within each group the newest comes first: 5000 before 3000. A port
// whose time is not known, at 0, so follows those that have one. The key settles equal times,
// which keeps the order the same from run to run.
std::vector<Device> listOrder(std::vector<Device> boards) {
  std::stable_sort(boards.begin(), boards.end(), [](const Device& a, const Device& b) {
    if (a.builtin != b.builtin) return !a.builtin;
    if (a.appearedMillis != b.appearedMillis) return a.appearedMillis > b.appearedMillis;
    return a.key < b.key;
  });
  return boards;
}

// Makes the table in three passes: build every cell as plain text, settle which columns show and
// how wide they are, then pad and colour. With columns 0, for output that is no terminal, there is
// no header and nothing is dropped or cut.
std::string listText(const std::vector<Device>& boards, std::int64_t nowMillis, bool colour,
                     std::size_t columns) {
  constexpr std::size_t kColumns = 8;
  // These indexes, and the 7, 1 and 4 in the dropping loop below, are places in header; moving a
  // column means changing them all.
  constexpr std::size_t kDescription = 2;
  constexpr std::size_t kHolders = 6;
  using Row = std::array<std::string, kColumns>;
  const Row header = {"NODE", "ALSO", "PRODUCT", "VID:PID", "SERIAL", "AGE", "HELD BY", "NAME"};
  std::vector<Row> rows;
  rows.reserve(boards.size());
  for (const Device& board : boards) {
    std::vector<std::string> others;
    // Starts at 1 to pass over the first node, so a port with a single node shows "-" under ALSO.
    for (std::size_t n = 1; n < board.nodes.size(); ++n)
      others.push_back(visibleText(board.nodes[n]));
    std::vector<std::string> holders;
    for (const Holder& holder : board.holders) holders.push_back(holderText(holder));
    const platform::UsbDevice* device = board.usb ? &board.usb->device : nullptr;
    // The cells hold visibleText's result already, so the widths measured below are those of what
    // is printed. A missing value is "-", which keeps its column from looking empty.
    rows.push_back({visibleText(board.open), others.empty() ? "-" : joined(others, ","),
                    visibleText(productText(board)),
                    device ? vidPidText(device->vendorId, device->productId) : "-",
                    device && device->serial ? visibleText(*device->serial) : "-",
                    ageText(board.appearedMillis, nowMillis),
                    holders.empty() ? "-" : joined(holders, ", "), nameText(board)});
  }
  // On a terminal: a header, and the line kept within its width, by leaving
  // out first what the name promises, then the twins, then the serial, then
  // by cutting the product; the node to open, its VID:PID and its holders
  // are never cut.
  const bool fitted = columns > 0;
  std::array<bool, kColumns> shown;
  shown.fill(true);
  std::array<std::size_t, kColumns> widths{};
  for (std::size_t c = 0; c < kColumns; ++c) {
    // The header's words count only where the header is printed; otherwise they would widen
    // columns for nothing.
    if (fitted) widths[c] = displayWidth(header[c]);
    for (const auto& row : rows) widths[c] = std::max(widths[c], displayWidth(row[c]));
  }
  // Counts a gap of two after each shown column and takes the last one off again: widths 3 and 4
  // make 9. The node's column is never dropped, so the total is at least 2 and the subtraction
  // cannot wrap.
  auto lineWidth = [&] {
    std::size_t total = 0;
    for (std::size_t c = 0; c < kColumns; ++c) total += shown[c] ? widths[c] + 2 : 0;
    return total - 2;
  };
  if (fitted) {
    // The width is measured again before each step, so dropping stops as soon as the line fits:
    // NAME goes first, then ALSO, then SERIAL.
    for (const std::size_t dropped : {std::size_t{7}, std::size_t{1}, std::size_t{4}}) {
      if (lineWidth() > columns) shown[dropped] = false;
    }
    constexpr std::size_t kShortestDescription = 12;
    if (const std::size_t over = lineWidth() > columns ? lineWidth() - columns : 0; over > 0) {
      widths[kDescription] =
          std::max(kShortestDescription,
                   widths[kDescription] > over ? widths[kDescription] - over : std::size_t{0});
      for (auto& row : rows)
        row[kDescription] = cutToWidth(row[kDescription], widths[kDescription]);
    }
  }
  // The last column still shown gets no padding, so lines carry no trailing spaces; with NAME
  // dropped that is HELD BY.
  std::size_t last = kColumns - 1;
  while (last > 0 && !shown[last]) --last;
  // colourOfColumn gives the colour for a column's index, or an empty one for none.
  auto lineOf = [&](const Row& row, auto colourOfColumn) {
    std::string line;
    for (std::size_t c = 0; c <= last; ++c) {
      if (!shown[c]) continue;
      const std::string_view colourOf = colourOfColumn(c);
      line += painted(row[c], colourOf, colour && !colourOf.empty());
      // The padding is worked out from the plain cell, since colour codes would count as
      // characters. No cell may be wider than its column here, or the unsigned subtraction would
      // wrap; that is why the product cells are cut together with their width.
      if (c < last) line.append(widths[c] - displayWidth(row[c]) + 2, ' ');
    }
    return line + '\n';
  };
  std::string out;
  if (fitted) out += lineOf(header, [](std::size_t) { return kDim; });
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // rows was filled in the order of boards, so r names the same port in both. A built-in port is
    // dim across the whole line, which overrides the bold node and the yellow holders.
    out += lineOf(rows[r], [&](std::size_t c) -> std::string_view {
      if (boards[r].builtin) return kDim;
      if (c == 0) return kBold;
      return c == kHolders && !boards[r].holders.empty() ? kYellow : "";
    });
  }
  return out;
}

std::string watchStartText(const std::vector<Device>& devices, bool throughService) {
  std::string text =
      "watching " + std::to_string(devices.size()) + (devices.size() == 1 ? " device" : " devices");
  if (!devices.empty()) {
    std::vector<std::string> named;
    // Names the first kNamedDevices ports at most; a "…" stands for the rest, while the count in
    // front is of them all.
    for (std::size_t i = 0; i < devices.size() && i < kNamedDevices; ++i) {
      named.push_back(devices[i].open);
    }
    if (devices.size() > kNamedDevices) named.emplace_back("…");
    text += " (" + joined(named, ", ") + ")";
  }
  text += throughService ? " through the service's stream" : " by looking at /dev";
  return text + "; Ctrl-C ends it";
}

// Builds one document with two lists: the ports, and the USB devices that have none. Both lists
// are there even when empty, so a script need not test for them.
std::string listJson(const std::vector<Device>& boards, bool holdersComplete,
                     const std::vector<PortlessDevice>& portless) {
  json::array devices;
  for (const Device& board : boards) {
    json::array nodes;
    for (const std::string& node : board.nodes) nodes.push_back(jsonString(node));
    json::array names;
    for (const std::string& key : board.keys) names.push_back(jsonString(key));
    const std::string_view stability = usb::nameStabilityName(board.stability);
    // What is not known is null here: a time of 0 or less, a stability without a name, an empty
    // board. That way a script does not take a 0 for a real time.
    devices.push_back(json::object{
        {"path", jsonString(board.open)},
        {"nodes", std::move(nodes)},
        {"name", jsonString(board.key)},
        {"names", std::move(names)},
        {"description", jsonString(board.description)},
        {"appeared_ms",
         board.appearedMillis > 0 ? json::value(board.appearedMillis) : json::value()},
        {"holders", holdersJson(board.holders)},
        {"name_stability", stability.empty() ? json::value() : json::value(stability)},
        {"builtin", board.builtin},
        {"bluetooth", board.bluetooth},
        {"product", jsonString(productText(board))},
        {"usb", usbJson(board.usb)},
        {"identity", identityJson(board.identity)},
        {"stable_paths", stringsJson(board.stablePaths)},
        {"board", board.board.empty() ? json::value() : json::value(jsonString(board.board))},
    });
  }
  json::array withoutPort;
  for (const PortlessDevice& device : portless) {
    json::object object;
    // The vid, pid and strings sit directly in this object, whereas a port has them under "usb".
    addDeviceFields(object, device.device);
    object["location"] = jsonString(device.device.location);
    object["reason"] = jsonString(device.reason);
    object["identity"] = identityJson(device.identity);
    withoutPort.push_back(std::move(object));
  }
  return documentText(json::object{{"devices", std::move(devices)},
                                   {"holders_complete", holdersComplete},
                                   {"usb_without_port", std::move(withoutPort)}});
}

std::string changeLine(const Change& change, bool colour) {
  const std::string path = visibleText(change.path);
  switch (change.kind) {
    case Change::Kind::kAppeared:
      return painted("appeared", kGreen, colour) + " " + path + "\n";
    case Change::Kind::kGone:
      return painted("gone", kRed, colour) + " " + path + "\n";
    case Change::Kind::kMoved:
      return painted("moved", kGreen, colour) + " " + visibleText(change.from) + " -> " + path +
             "\n";
    case Change::Kind::kHeld:
      return painted("held", kYellow, colour) + " " + path + " " + holderText(change.holder) + "\n";
    case Change::Kind::kFreed:
      return painted("freed", kYellow, colour) + " " + path + " " + holderText(change.holder) +
             "\n";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return {};
}

std::string changeJson(const Change& change) {
  // Indexed by the enumerator's number, so the names must stand in the order of Change::Kind, and
  // a new kind needs its name here.
  static constexpr std::string_view kNames[] = {"appeared", "gone", "moved", "held", "freed"};
  json::object object{{"event", kNames[static_cast<int>(change.kind)]},
                      {"path", jsonString(change.path)}};
  // "from" is there only for a move, and "pid" and "command" only for held and freed; other events
  // lack these fields and do not carry them as null.
  if (change.kind == Change::Kind::kMoved) object["from"] = jsonString(change.from);
  if (change.kind == Change::Kind::kHeld || change.kind == Change::Kind::kFreed) {
    object["pid"] = change.holder.pid;
    object["command"] = jsonString(change.holder.command);
  }
  object["at_ms"] = change.atMillis;
  return documentText(object);
}

// visibleText covers the message alone, so the line end added after it stays a real one.
std::string messageLine(std::string_view message) {
  return "varnelctl: " + visibleText(message) + "\n";
}

}  // namespace varnel::ctl
