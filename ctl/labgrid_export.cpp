/*
 * Writes the YAML that labgrid-exporter loads, with one resource for each port under a single
 * group. On Linux a port is matched by its serial number if that can be used, else by the ID_PATH
 * that udevPathId cuts from its by-path link; otherwise, and on macOS, it is opened by its path.
 * Serials and paths go through yamlScalar, and a serial or ID_PATH that it gives no text for sends
 * the port on to the next way. The group in the options should already satisfy isGroupName, and
 * groupNameOf makes such a name from a host name.
 */
#include "ctl/labgrid_export.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "ctl/yaml_text.hpp"
#include "pkg/base/text.hpp"

namespace varnel::ctl {

namespace {

constexpr std::string_view kByPath = "/dev/serial/by-path/";
constexpr std::size_t kMaxGroupChars = 64;

bool isGroupChar(char c) { return isAsciiAlphanumeric(c) || c == '.' || c == '_' || c == '-'; }

// How udev's usb_id writes ID_SERIAL_SHORT: the serial as it is when every
// byte is one it keeps; other serials are rewritten ('_' for a space and
// more), and are not matched by their own text.
bool isUdevKeptSerial(std::string_view serial) {
  return !serial.empty() && std::all_of(serial.begin(), serial.end(), [](char c) {
    return isAsciiAlphanumeric(c) || c == '+' || c == '-' || c == '.' || c == ':' || c == '=' ||
           c == '@' || c == '_';
  });
}

// An empty comment adds no line at all, so callers can pass a port's why without looking at it
// first.
void addComment(std::string& text, std::string_view indent, std::string_view comment) {
  if (comment.empty()) return;
  text += indent;
  text += "## ";
  text += comment;
  text += '\n';
}

}  // namespace

bool isGroupName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxGroupChars && name.front() != '.' &&
         name.front() != '-' && name.front() != '_' &&
         std::all_of(name.begin(), name.end(), isGroupChar);
}

std::string groupNameOf(std::string_view hostName) {
  std::string name;
  for (const char c : hostName) {
    // '.', '-' and '_' are skipped only while name is still empty, because isGroupName refuses
    // them in front: "_lab pc" becomes "labpc".
    if (!isGroupChar(c) || (name.empty() && (c == '.' || c == '-' || c == '_'))) continue;
    name += c;
    if (name.size() == kMaxGroupChars) break;
  }
  return isGroupName(name) ? name : "desk";
}

std::string udevPathId(std::string_view byPathLink) {
  if (byPathLink.substr(0, kByPath.size()) != kByPath) return "";
  std::string_view id = byPathLink.substr(kByPath.size());
  // Only a last "-port" followed by nothing but digits is cut. An id that ends in "-port" itself,
  // or in "-portx", stays whole.
  const std::size_t port = id.rfind("-port");
  if (port != std::string_view::npos && port + 5 < id.size() &&
      std::all_of(id.begin() + static_cast<std::ptrdiff_t>(port + 5), id.end(), isAsciiDigit)) {
    id = id.substr(0, port);
  }
  return std::string(id);
}

std::string labgridFile(const std::vector<ExportPort>& ports, const LabgridOptions& options) {
  std::string text = "## Made by varnelctl export labgrid; load with: labgrid-exporter FILE\n";
  // A group that YAML would read as something else is quoted; one that
  // cannot be written at all never gets here (isGroupName).
  const std::string group = yamlScalar(options.group).value_or("desk");
  if (ports.empty()) {
    text += "## No serial port to export\n";
    // An explicit empty mapping, since a bare "group:" would be null in YAML.
    text += group + ": {}\n";
    return text;
  }
  text += group + ":\n";
  const std::string speed = "    speed: " + std::to_string(options.baud) + "\n";
  for (const ExportPort& port : ports) {
    text += "  " + port.name + ":\n";
    // None when the port has no serial of its own, when udev would rewrite it, or when YAML cannot
    // carry it; each case falls through to the ID_PATH branch below.
    const std::optional<std::string> serial =
        port.serial && isUdevKeptSerial(*port.serial) ? yamlScalar(*port.serial) : std::nullopt;
    const std::string pathId = udevPathId(port.byPathLink);
    const std::optional<std::string> pathIdScalar =
        pathId.empty() ? std::nullopt : yamlScalar(pathId);
    const std::optional<std::string> node = yamlScalar(port.path);
    if (options.system == ExportSystem::kLinux && serial) {
      text += "    cls: USBSerialPort\n";
      text += "    match:\n";
      text += "      ID_SERIAL_SHORT: " + *serial + "\n";
      // Interfaces of one device share its serial, so the number is needed to tell them apart. It
      // is written as two hex digits, 2 as '02' and 10 as '0a', and quoted so that YAML keeps it a
      // string; the mask holds it to two digits.
      if (port.interfaceNumber) {
        char number[8];
        std::snprintf(number, sizeof number, "%02x",
                      static_cast<unsigned>(*port.interfaceNumber & 0xff));
        text += "      ID_USB_INTERFACE_NUM: '" + std::string(number) + "'\n";
      }
    } else if (options.system == ExportSystem::kLinux && pathIdScalar) {
      // A serial that tells the device apart but that udev rewrites, or
      // that cannot be written here, is no use for matching.
      addComment(text, "    ",
                 port.serial ? "udev's ID_SERIAL_SHORT is not its serial number as it is: bound "
                               "to the USB socket"
                             : port.why);
      text += "    cls: USBSerialPort\n";
      text += "    match:\n";
      text += "      ID_PATH: " + *pathIdScalar + "\n";
    } else {
      // On macOS opening the node is the normal case and gets no comment; on Linux it is the last
      // resort, so the file says why.
      if (options.system == ExportSystem::kLinux) {
        addComment(text, "    ",
                   port.reason == PathReason::kNoStablePath
                       ? port.why
                       : "udev's properties of it cannot be matched here: opened by its path");
      }
      text += "    cls: RawSerialPort\n";
      text += "    port: " + node.value_or("''") + "\n";
    }
    text += speed;
  }
  return text;
}

}  // namespace varnel::ctl
