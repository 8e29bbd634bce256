/*
 * Devices become a plan for exporting serial ports: each chosen one gets a path to bind to, a
 * unique name and, where the path needs explaining, a comment. exportPorts first records which
 * serial numbers and USB locations are shared, then has portOf build each port, and last numbers
 * the names that clash. assignTcpPorts is a step of its own on such ports and derives each number
 * from the port's path. Sorting before names are numbered and before TCP slots are handed out
 * keeps both independent of the order devices come in.
 */
#include "ctl/export_names.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "ctl/selection.hpp"
#include "pkg/base/text.hpp"

namespace varnel::ctl {

namespace {

constexpr std::string_view kById = "/dev/serial/by-id/";
constexpr std::string_view kByPath = "/dev/serial/by-path/";
constexpr std::size_t kMaxNameWords = 4;
constexpr std::size_t kMaxNameChars = 32;
constexpr std::size_t kMaxIdChars = 40;

// Words that say a port is a USB serial port, which every exported port is.
constexpr std::string_view kGenericWords[] = {"usb",       "uart",       "serial", "to",
                                              "bridge",    "controller", "port",   "interface",
                                              "converter", "device"};

constexpr std::array<bool, 256> kPathChars = alphanumericsAnd("/._:+-");

// The words of text: runs of bytes other than ASCII punctuation and space,
// each kept as its ASCII letters and digits, lower-cased; what is in
// parentheses is left out.
std::vector<std::string> wordsOf(std::string_view text) {
  // "CP2102 USB-UART (rev. 2)" gives cp2102, usb and uart.
  std::vector<std::string> words;
  std::string word;
  int depth = 0;
  const auto flush = [&] {
    if (!word.empty()) words.push_back(std::exchange(word, {}));
  };
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '(') {
      ++depth;
      flush();
    } else if (c == ')') {
      // Below zero, a stray ")" would cancel the next "(" and let the text inside it through.
      depth = std::max(depth - 1, 0);
      flush();
    } else if (depth > 0) {
      continue;
    } else if (isAsciiAlphanumeric(c)) {
      word += toLowerAscii(c);
    } else if (byte < 0x80) {
      flush();
    }  // other bytes belong to a word but are not written
  }
  // The last word has no separator after it to end it.
  flush();
  return words;
}

// The first of the device's links under prefix.
std::optional<std::string> linkUnder(const Device& device, std::string_view prefix) {
  for (const std::string& link : device.stablePaths) {
    if (std::string_view(link).starts_with(prefix)) return link;
  }
  return std::nullopt;
}

// How many devices share each serial number, and each USB device (by its
// location), counted once per USB device.
struct Sharing {
  // A set of locations, so a chip with four ports that shows one serial at one location counts
  // once, and its serial still tells it apart.
  std::map<std::string, std::set<std::string>> locationsOfSerial;
  std::map<std::string, int> portsAtLocation;

  explicit Sharing(const std::vector<Device>& devices) {
    for (const Device& device : devices) {
      if (!device.usb) continue;
      const platform::UsbDevice& usb = device.usb->device;
      // This counts entries of the list: two ports of one board are told apart only when they come
      // as separate devices.
      ++portsAtLocation[usb.location];
      if (usb.serial) locationsOfSerial[*usb.serial].insert(usb.location);
    }
  }

  [[nodiscard]] bool serialShared(const std::string& serial) const {
    const auto it = locationsOfSerial.find(serial);
    return it != locationsOfSerial.end() && it->second.size() > 1;
  }

  [[nodiscard]] bool severalPorts(const std::string& location) const {
    const auto it = portsAtLocation.find(location);
    return it != portsAtLocation.end() && it->second > 1;
  }
};

// Empty parts are skipped, so a device without a place or an interface number gets no doubled or
// trailing dash.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += '-';
    text += part;
  }
  return text;
}

// The product text comes first, then the name from the identity table, then the VID:PID, as in
// "usb-10c4-ea60". A product such as "USB Serial" falls through because both of its words are
// generic.
std::string readableName(const Device& device) {
  if (!device.usb) return idSlug(device.key);
  const platform::UsbDevice& usb = device.usb->device;
  const std::string maker = usb.manufacturer.value_or("");
  std::string name = usb.product ? nameSlug(*usb.product, maker) : "";
  if (name.empty() && device.identity) name = nameSlug(device.identity->name, maker);
  if (name.empty()) name = "usb-" + idSlug(vidPidText(usb.vendorId, usb.productId));
  return name;
}

ExportPort portOf(const Device& device, const Sharing& sharing, ExportSystem system) {
  ExportPort port;
  port.node = device.open;
  std::string place;  // the serial, or the socket, that tells it from its kind
  std::optional<PathReason> serialProblem;
  std::string_view serial;
  if (device.usb) {
    const platform::UsbDevice& usb = device.usb->device;
    serial = usb.serial ? std::string_view(*usb.serial) : std::string_view();
    // The first problem found is the one reported. port.serial is set only when none applies, and
    // the code below takes its presence to mean that the serial identifies this device.
    if (!usb.serial) {
      serialProblem = PathReason::kNoSerial;
    } else if (isFactorySerial(usb.vendorId, *usb.serial)) {
      serialProblem = PathReason::kFactorySerial;
    } else if (sharing.serialShared(*usb.serial)) {
      serialProblem = PathReason::kSharedSerial;
    } else {
      port.serial = usb.serial;
    }
    // A rejected serial gives way to the location, so two chips that both report 0001 still get
    // different names.
    place = idSlug(port.serial ? *port.serial : usb.location);
    if (sharing.severalPorts(usb.location)) port.interfaceNumber = device.usb->interfaceNumber;
  }
  std::string interface;
  if (port.interfaceNumber) {
    char text[8];
    // The mask holds the number to two hex digits, so it fits the buffer: interface 1 gives
    // "if01".
    std::snprintf(text, sizeof text, "if%02x", static_cast<unsigned>(*port.interfaceNumber & 0xff));
    interface = text;
  }
  port.name = joined({readableName(device), place, interface});
  // A key of punctuation alone leaves nothing after idSlug, and a port still needs a name.
  if (port.name.empty()) port.name = "port";

  // The link is recorded even when another path is chosen below.
  if (const auto byPath = linkUnder(device, kByPath); byPath && isWritablePath(*byPath)) {
    port.byPathLink = *byPath;
  }
  if (system == ExportSystem::kMacOS) {
    // The system names the node after the device: no comment is owed.
    port.path = device.open;
    port.reason = PathReason::kMacNode;
    return port;
  }
  const auto byId = linkUnder(device, kById);
  // The link alone is not enough: of two devices with the same serial, udev's by-id name can lead
  // to only one.
  if (port.serial && byId && isWritablePath(*byId)) {
    port.path = *byId;
    port.reason = PathReason::kSerial;
  } else if (!port.byPathLink.empty()) {
    port.path = port.byPathLink;
    // When the serial itself was not at fault, what remains is that no usable by-id link was
    // found.
    port.reason = serialProblem.value_or(PathReason::kNoSerialLink);
  } else {
    port.path = device.open;
    port.reason = PathReason::kNoStablePath;
  }
  // The serial is passed even if it was rejected, so that the comment can quote it.
  port.why = pathComment(port.reason, serial);
  return port;
}

}  // namespace

ExportSystem thisExportSystem() {
#ifdef __APPLE__
  return ExportSystem::kMacOS;
#else
  return ExportSystem::kLinux;
#endif
}

std::string pathComment(PathReason reason, std::string_view serial) {
  // The serial is the device's own text. It is quoted only when short and made of plain
  // characters, so that a line break or quote mark in it never reaches the comment; otherwise the
  // sentence does without it.
  const bool nameable =
      !serial.empty() && serial.size() <= 64 &&
      std::all_of(serial.begin(), serial.end(), [](char c) {
        return isAsciiAlphanumeric(c) || c == '.' || c == '_' || c == ':' || c == '-';
      });
  const std::string its =
      nameable ? "its serial number " + std::string(serial) : "its serial number";
  // Without a default label, compilers can warn when a new reason is not handled here.
  switch (reason) {
    case PathReason::kSerial:
    case PathReason::kMacNode:
      return "";
    case PathReason::kNoSerial:
      return "no serial number: bound to the USB socket";
    case PathReason::kFactorySerial:
      return its + " is a factory default many devices share: bound to the USB socket";
    case PathReason::kSharedSerial:
      return its + " is another plugged-in device's too: bound to the USB socket";
    case PathReason::kNoSerialLink:
      return "udev made no by-id link that can be written here: bound to the USB socket";
    case PathReason::kNoStablePath:
      return "no stable link known: the node's name may change when it is plugged again";
  }
  return "";
}

// "Silicon Labs CP2102 USB to UART Bridge Controller" with "Silicon Labs" to skip gives "cp2102".
// The result is empty when no word is left, and callers need a fallback for that.
std::string nameSlug(std::string_view text, std::string_view skipWords) {
  const std::vector<std::string> skipped = wordsOf(skipWords);
  std::vector<std::string> kept;
  std::size_t length = 0;
  for (std::string& word : wordsOf(text)) {
    if (std::find(std::begin(kGenericWords), std::end(kGenericWords), word) !=
            std::end(kGenericWords) ||
        std::find(skipped.begin(), skipped.end(), word) != skipped.end()) {
      continue;
    }
    // The length includes the joining dashes. With 20 characters kept, a word of 12 would make 33,
    // so the slug ends before it; only a first word is cut to fit.
    const std::size_t grown = length + (kept.empty() ? 0 : 1) + word.size();
    if (kept.size() == kMaxNameWords || (grown > kMaxNameChars && !kept.empty())) break;
    if (grown > kMaxNameChars) word.resize(kMaxNameChars);
    length = std::min(grown, kMaxNameChars);
    kept.push_back(std::move(word));
  }
  return joined(kept);
}

// A run of other characters becomes one dash, and none is left at either end, even where the
// length limit cuts: "10c4:ea60" gives "10c4-ea60". Different texts can give the same slug, which
// exportPorts settles by numbering.
std::string idSlug(std::string_view text) {
  std::string slug;
  for (const char c : text) {
    if (slug.size() == kMaxIdChars) break;
    if (isAsciiAlphanumeric(c)) {
      slug += toLowerAscii(c);
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

bool isFactorySerial(std::uint16_t vendorId, std::string_view serial) {
  constexpr std::uint16_t kSiliconLabs = 0x10c4;
  if (vendorId == kSiliconLabs && serial == "0001") return true;
  // all_of holds for an empty range, so an empty serial counts as a factory one too.
  return std::all_of(serial.begin(), serial.end(), [](char c) { return c == '0'; });
}

// Two dots in a row are refused anywhere, even inside a file name. The cast matters because a
// plain char may be negative and would index before the table.
bool isWritablePath(std::string_view path) {
  return path.starts_with("/") && path.find("..") == std::string_view::npos &&
         std::all_of(path.begin(), path.end(),
                     [](char c) { return kPathChars[static_cast<unsigned char>(c)]; });
}

// Exported TCP numbers rest on this value, so any change to it moves them. The product wraps
// modulo 2^32, and the cast gives bytes from 0x80 up the same hash whether char is signed or not.
std::uint32_t fnv1a32(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// The highest slot must still be a valid port number. In long long the sum cannot overflow for any
// int base.
bool isTcpPortBase(long long base) { return base >= 1 && base + kTcpPortSlots - 1 <= 65535; }

// The base is used as given; isTcpPortBase tells whether all its slots are valid ports.
Result<std::vector<ExportPort>> assignTcpPorts(std::vector<ExportPort> ports, int base) {
  // With more ports than slots, the search for a free one below would never end.
  if (ports.size() > static_cast<std::size_t>(kTcpPortSlots)) {
    return Error("more than " + std::to_string(kTcpPortSlots) + " ports to export");
  }
  // Indices are sorted instead of the ports, so the result keeps the caller's order.
  std::vector<std::size_t> order(ports.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(ports[a].path, ports[a].name) < std::tie(ports[b].path, ports[b].name);
  });
  std::array<bool, kTcpPortSlots> taken{};
  for (const std::size_t i : order) {
    // If two paths hash to slot 7, the first in path order gets 7 and the other 8, if free; after
    // the last slot the search goes on at 0. A path keeps its number between runs unless another
    // one competes for its slot.
    std::uint32_t slot = fnv1a32(ports[i].path) % kTcpPortSlots;
    while (taken[slot]) slot = (slot + 1) % kTcpPortSlots;
    taken[slot] = true;
    ports[i].tcpPort = base + static_cast<int>(slot);
  }
  return ports;
}

ExportPlan exportPorts(const std::vector<Device>& devices, const std::string& glob,
                       ExportSystem system) {
  // Built from all devices, including those the glob leaves out: a serial shared with one of them
  // is still ambiguous.
  const Sharing sharing(devices);
  ExportPlan plan;
  for (const Device& device : devices) {
    // A glob replaces the mayBePlugged test instead of narrowing it, so it can also pick devices
    // that are not exported by default.
    if (glob.empty() ? !mayBePlugged(device) : !matchesGlob(device, glob)) continue;
    ExportPort port = portOf(device, sharing, system);
    if (!isWritablePath(port.path)) {
      plan.leftOut.push_back(device.open);
      continue;
    }
    plan.ports.push_back(std::move(port));
  }
  // Names made unique in the byte order of paths, which do not depend on
  // the order devices come in: the first keeps its name, the next ones
  // take -2, -3, and so on.
  std::sort(plan.ports.begin(), plan.ports.end(), [](const ExportPort& a, const ExportPort& b) {
    return std::tie(a.name, a.path) < std::tie(b.name, b.path);
  });
  // Every name is reserved before any suffix is tried. With cp2102 twice and a real cp2102-2, the
  // second cp2102 becomes cp2102-3.
  std::set<std::string> names;
  std::vector<std::string> given;
  for (const ExportPort& port : plan.ports) {
    names.insert(port.name);
    given.push_back(port.name);
  }
  for (std::size_t i = 1; i < plan.ports.size(); ++i) {
    // The names as first given are compared, because the previous port may have been renamed
    // already: with three equal names, the third would no longer match its neighbour.
    if (given[i] != given[i - 1]) continue;
    for (int n = 2;; ++n) {
      std::string candidate = given[i] + "-" + std::to_string(n);
      if (names.insert(candidate).second) {
        plan.ports[i].name = std::move(candidate);
        break;
      }
    }
  }
  // New suffixes can break the order by name. Names are unique by now, so no tie needs the path.
  std::sort(plan.ports.begin(), plan.ports.end(),
            [](const ExportPort& a, const ExportPort& b) { return a.name < b.name; });
  return plan;
}

}  // namespace varnel::ctl
